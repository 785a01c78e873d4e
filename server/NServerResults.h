#pragma once
// Judging the result text of a finished job: the error forms, and the pairing of a
// multi-request ("TASK") with the results of its sub-requests.

#include "common/XmlDom.h"
#include "server/INServerError.h"

// The error of a finished job. A result text in an error form is cleared from the job. For a
// "TASK" the first failed sub-request gives the error and the job's result text becomes the
// reply's XML; the sub-requests done are removed from the task document, so a resent task
// carries only those not yet done.
bool ExtractError(const INServerJobPtr& AJob, INServerErrorPtr& AError);

// Walks the sub-requests of ATaskDoc beside the results of AResultRoot (elements named
// "ignore_exception" and other nodes skipped on both sides): a result "completed"="true"
// removes its sub-request; "false" stops with the error in its "errStr"; any other value, or
// none, keeps it.
bool CheckTaskResults(const IXMLDOMElement& ATaskDoc, const IXMLDOMElement& AResultRoot, INServerErrorPtr& AError);
