#pragma once
// A server error read from a result text: the error forms ("error:" + error XML, "exception:" +
// error XML, a plain "QEB-" text), their message, details, parameters, code and ignore entries,
// and what can be done with it: ignore it in a resent request, run the error handlers, raise it.

#include "common/ENError.h"
#include "server/INServerJob.h"

#include <QString>

#include <exception>
#include <memory>

class INServerError;
using INServerErrorPtr = std::shared_ptr<INServerError>;

class INServerError {
public:
    virtual ~INServerError() = default;

    // 1. "error:", "exception:" or "QEB-".
    virtual QString GetSourceType() = 0;
    // 2. The text after the form's first ":" (trimmed), or the whole text of a "QEB-" error.
    virtual QString GetSourceData() = 0;
    virtual QString GetMessage() = 0;
    // 4. The additional information ("ALTERMSG").
    virtual QString GetExInfo() = 0;
    virtual QString GetParams() = 0;
    virtual int GetCode() = 0;
    // 7. The reply had an "IGNORE_PARAMS" block.
    virtual bool GetIgnorable() = 0;
    virtual bool HasIgnoreParams() = 0;
    virtual int GetIgnoreParamCount() = 0;
    virtual QString GetIgnoreParamCode(int AIndex) = 0;
    virtual QString GetIgnoreParamValue(int AIndex) = 0;
    // 12. The error XML of an "error:" reply; empty for the other forms.
    virtual QString GetResponseData() = 0;
    virtual bool GetHandled() = 0;
    virtual void SetHandled(bool AValue) = 0;
    // 15. Appends "ignore_exception" requests for this error to the job's task document: one
    // per ignore entry with a code ("id", and "param" unless ACodeOnly); without any, one for
    // the error's own code.
    virtual void AssignIgnoreParams(const INServerJobPtr& AJob, bool ACodeOnly) = 0;
    // 16. The exception the caller sees: source, message, information, code, parameters and
    // ignore entries.
    virtual ENError CreateException() = 0;
    virtual void RaiseException() = 0;
    // 18. The silent abort when a handler dealt with the error, else RaiseException.
    virtual void RaiseError() = 0;
    // 19. Nothing for a null E; E itself while the error is not handled; the silent abort once
    // it is.
    virtual void RaiseOrAbort(const std::exception_ptr& E) = 0;
    // 20. Runs the registered handlers; then, with ARaise and no redo asked, RaiseError.
    virtual void Handle(const INServerJobPtr& AJob, bool& Redo, bool ARaise) = 0;
};
