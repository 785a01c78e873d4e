#pragma once
// TNServerErrorIntf: the server error object, and the readers of result texts that make one.

#include "common/IgnoreParams.h"
#include "server/INServerError.h"

class TNServerErrorIntf : public INServerError, public std::enable_shared_from_this<TNServerErrorIntf> {
public:
    // Not handled, not ignorable.
    TNServerErrorIntf(const QString& ASourceType, const QString& ASourceData, const QString& AMessage, int ACode);
    // From an "error:" or "exception:" text. Error XML without a root element raises the XML
    // layer's error.
    static std::shared_ptr<TNServerErrorIntf> CreateFromXML(const QString& ASource);

    QString GetSourceType() override { return FSourceType; }
    QString GetSourceData() override { return FSourceData; }
    QString GetMessage() override { return FMessage; }
    QString GetExInfo() override { return FExInfo; }
    QString GetParams() override { return FParams; }
    int GetCode() override { return FCode; }
    bool GetIgnorable() override { return FIgnorable; }
    bool HasIgnoreParams() override { return !FIgnoreParams.isEmpty(); }
    int GetIgnoreParamCount() override { return int(FIgnoreParams.size()); }
    QString GetIgnoreParamCode(int AIndex) override { return FIgnoreParams.at(AIndex).Code; }
    QString GetIgnoreParamValue(int AIndex) override { return FIgnoreParams.at(AIndex).Param; }
    QString GetResponseData() override;
    bool GetHandled() override { return FHandled; }
    void SetHandled(bool AValue) override { FHandled = AValue; }
    void AssignIgnoreParams(const INServerJobPtr& AJob, bool ACodeOnly) override;
    ENError CreateException() override;
    [[noreturn]] void RaiseException() override;
    [[noreturn]] void RaiseError() override;
    void RaiseOrAbort(const std::exception_ptr& E) override;
    void Handle(const INServerJobPtr& AJob, bool& Redo, bool ARaise) override;

private:
    TNServerErrorIntf() = default;

    QString FSourceType;
    QString FSourceData;
    QString FMessage;
    QString FExInfo;
    QString FParams;
    bool FIgnorable = false;
    TIgnoreParams FIgnoreParams;
    int FCode = -1;
    bool FHandled = false;
};

// The error of a result text: "error:" and "exception:" texts through CreateFromXML, a "QEB-"
// text as a plain error (the four characters after the first "-" are its code, -1 when they
// are no number). False, and AError untouched, for any other text.
bool ParseServerError(const QString& AText, INServerErrorPtr& AError);
