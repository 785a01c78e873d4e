#pragma once
// A failure while a job sends, polls or fetches becomes the job's result text, judged later by
// the result layer like any reply: a message that begins with "QEB-" stands as it is; any
// other becomes "exception:" followed by <ERROR code="N"><MESSAGE><![CDATA[message]]></MESSAGE>
// </ERROR>, where the code is the ENError's code or the OLE error's result code in decimal
// (other exceptions carry no code).

#include <QString>

#include <exception>

QString ExceptionToResult(std::exception_ptr AError);
