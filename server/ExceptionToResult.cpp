/*
 * Turns any exception into a job's result text: it rethrows the exception to catch it by kind,
 * takes its message and, for ENError and EOleSysError, its code, and wraps them as error XML after
 * "exception:".
 */
#include "server/ExceptionToResult.h"

#include "common/ENError.h"
#include "common/XMLPr.h"
#include "platform/ComErrors.h"

#include <optional>

QString ExceptionToResult(std::exception_ptr AError)
{
    QString message;
    std::optional<int> code;
    try {
        std::rethrow_exception(AError);
    } catch (const ENError& E) {
        message = E.Message();
        code = E.Code();
    } catch (const EOleSysError& E) {
        message = E.Message();
        code = E.ErrorCode();
    } catch (const Exception& E) {
        message = E.Message();
    } catch (const std::exception& E) {
        message = QString::fromLocal8Bit(E.what());
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    // A message already in the "QEB-" form is passed through bare, so any code is dropped.
    if (message.startsWith(u"QEB-"))
        return message;
    IXMLNode root = XMLPr::NewRoot(QStringLiteral("ERROR"));
    if (code)
        root.SetAttribute(QStringLiteral("code"), QString::number(*code));
    XMLPr::SetCDATA(root, QStringLiteral("MESSAGE"), message);
    return QStringLiteral("exception:") + root.Xml();
}
