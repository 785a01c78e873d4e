#pragma once
// A request to the application server: one task document, whose element name names the server
// object, whose "action" names the operation and whose other attributes and children carry
// the arguments, executed as a job (INServerJob) on its connection. The reply comes back as
// text, as an XML node or through a callback; a reply that reports an error comes out of Exec
// as an exception, after the registered error handlers had their say.
//
// Threads: built and executed on the main thread. An awaited run completes on the calling
// thread before Exec returns; a run that is not awaited completes later on the main thread.

#include "common/XMLPr.h"
#include "common/XmlDom.h"
#include "server/INServerError.h"
#include "server/INServerJob.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class INServerTask;
using INServerTaskPtr = std::shared_ptr<INServerTask>;

// Called at each completion with the job, its server error (or nothing) and the Redo flag
// (false on entry; set it to send the same document again).
using TNServerTaskResultProc = std::function<void(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)>;
// Called at each completion with the job's result text and its server error (or nothing).
using TNServerResultDataProc = std::function<void(const QString& AData, const INServerErrorPtr& AError)>;

// Bits of Exec's AFlags (the low four are not used).
constexpr int tfStatusWindow = 0x10;   // show the status window while a started job runs
constexpr int tfStatusModal = 0x20;    // show it modally; its "Отмена" cancels the job
constexpr int tfStatusCancel = 0x40;   // the window shows "Отмена"
constexpr int tfStatusHide = 0x80;     // the window shows "Скрыть"
constexpr int tfDefault = 0xF0;

class INServerTask {
public:
    virtual ~INServerTask() = default;

    // 1-3.
    virtual TNServer* GetServer() = 0;
    virtual IXMLDOMElement GetDoc() = 0;
    virtual QString GetXML() = 0;
    // 4, 5. Null when absent; the value's text form is stored.
    virtual QVariant GetAttribute(const QString& AName) = 0;
    virtual void SetAttribute(const QString& AName, const QVariant& AValue) = 0;
    // 6, 7. The CDATA text of the first child named AName (case ignored), Null when there is
    // none; SetParam makes that child hold exactly one CDATA section with the value.
    virtual QVariant GetParam(const QString& AName) = 0;
    virtual void SetParam(const QString& AName, const QVariant& AValue) = 0;
    // 8. The core execution; Job receives the job.
    virtual void Exec(bool AWait, int AFlags, INServerJobPtr& Job, const TNServerTaskResultProc& AResultProc) = 0;
    // 9.
    virtual void Exec(bool AWait, int AFlags, INServerJobPtr& Job, const TNServerResultDataProc& AResultProc) = 0;
    // 10. Data receives the text stored last: empty when the run has not finished yet.
    virtual void Exec(bool AWait, int AFlags, QString& Data) = 0;
    // 11.
    virtual QString ExecStr(bool AWait, int AFlags) = 0;
    // 12-14. AFlags 0xF0.
    virtual void Exec(bool AWait, const TNServerTaskResultProc& AResultProc, INServerJobPtr& Job) = 0;
    virtual void Exec(bool AWait, const TNServerResultDataProc& AResultProc, INServerJobPtr& Job) = 0;
    virtual void Exec(bool AWait, const TNServerResultDataProc& AResultProc) = 0;
    // 15-17. Awaited, no status window: the final result text, or its root element.
    virtual void Exec(QString& Data) = 0;
    virtual QString ExecStr() = 0;
    virtual IXMLNode ExecNode() = 0;
};
