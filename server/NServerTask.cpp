/*
 * Wraps one XML request document as a task. Attributes and CDATA parameters edit that document,
 * and every Exec overload leads to the one taking a job and a TNServerTaskResultProc, which passes
 * TNServer::ExecJob a shared completion object. That object can drive a status window from the
 * job's reports. On completion it extracts the error, calls the caller's callback and runs the
 * error's handler unless a redo was requested. GetNServerTaskIntf builds the root of an object
 * request or a reference request.
 */
#include "server/NServerTask.h"

#include "common/ModalResult.h"
#include "common/StatusForm.h"
#include "common/XMLPr.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"
#include "server/NServer.h"
#include "server/NServerResults.h"

namespace {

// What one Exec hands to its job: the caller's callback and the status window while there is
// one. The job holds it through its callbacks; it holds no job.
class TTaskCompletion {
public:
    explicit TTaskCompletion(TNServerTaskResultProc AResultProc) : FResultProc(std::move(AResultProc)) {}

    TComPtr<IStatusForm> Form;

    void Status(const TNServerJobStatus& AStatus)
    {
        if (!Form)
            return;
        Form->SetInfo(AStatus.globalTaskName);
        // The progress bar appears only when the global work amount is above 1. An amount of 10
        // with 4 done sets the maximum to 10 and the position to 4; an amount of 1 shows only the
        // task name.
        Form->SetProgressMode(AStatus.globalWorkAmount > 1);
        if (Form->GetProgressMode()) {
            Form->SetProgressMax(AStatus.globalWorkAmount);
            Form->SetProgressPosition(AStatus.globalCompletionStatus);
        }
    }

    void Complete(const INServerJobPtr& AJob, bool& Redo)
    {
        // Held for the whole completion: a handler's dialog may run the event loop.
        TComPtr<IStatusForm> form = Form;
        if (form)
            form->Hide();
        // This destructor runs on every way out of Complete, exceptions included. On a redo it
        // shows the window again; otherwise it closes the window and the completion forgets it.
        struct TShowOrClose {
            const TComPtr<IStatusForm>& Form;
            const bool& Redo;
            TTaskCompletion& Owner;
            ~TShowOrClose()
            {
                if (!Form)
                    return;
                if (Redo) {
                    Form->Show();
                } else {
                    Form->Close();
                    Owner.Form = nullptr;
                }
            }
        } showOrClose{form, Redo, *this};

        INServerErrorPtr error;
        ExtractError(AJob, error);
        // The caller's callback runs before the handler, so a callback that sets Redo keeps the
        // handler from running.
        if (FResultProc)
            FResultProc(AJob, error, Redo);
        if (!Redo && error && !error->GetHandled())
            error->Handle(AJob, Redo, true);
    }

private:
    TNServerTaskResultProc FResultProc;
};

int StatusFormFlags(int AFlags)
{
    // Only the cancel and hide flags reach the window, as its cancel and background buttons.
    return ((AFlags & tfStatusCancel) ? sfCancelButton : 0) | ((AFlags & tfStatusHide) ? sfBackgroundButton : 0);
}

} // namespace

TNServerTask::TNServerTask(TNServer* AServer, const IXMLDOMElement& ADoc) : FDoc(ADoc), FServer(AServer) {}

QString TNServerTask::GetXML()
{
    return FDoc.Xml();
}

QVariant TNServerTask::GetAttribute(const QString& AName)
{
    QVariant value;
    // A missing attribute gives a variant holding nullptr, which callers can tell apart from an
    // empty string.
    if (!XMLPr::TryGetAttr(FDoc, AName, value))
        return QVariant::fromValue(nullptr);
    return value;
}

void TNServerTask::SetAttribute(const QString& AName, const QVariant& AValue)
{
    // Values are stored as attribute text through Variant::ToStr.
    FDoc.SetAttribute(AName, Variant::ToStr(AValue));
}

QVariant TNServerTask::GetParam(const QString& AName)
{
    QVariant value;
    XMLPr::GetCDATA(FDoc, AName, value);
    return value;
}

void TNServerTask::SetParam(const QString& AName, const QVariant& AValue)
{
    XMLPr::SetCDATA(FDoc, AName, AValue);
}

void TNServerTask::Exec(bool AWait, int AFlags, INServerJobPtr& Job, const TNServerTaskResultProc& AResultProc)
{
    // The completion is shared so the job's callbacks and status procedure keep it alive after
    // Exec returns.
    auto completion = std::make_shared<TTaskCompletion>(AResultProc);
    FServer->ExecJob(FDoc, AWait, [completion](const INServerJobPtr& AJob, bool& Redo) { completion->Complete(AJob, Redo); }, Job);
    // There is no status window when no job is returned, when the job has already finished, or
    // when tfStatusWindow is not set.
    if (!Job || !Job->IsRunning() || !(AFlags & tfStatusWindow))
        return;

    Job->SetStatusProc([completion](const TNServerJobStatus& AStatus) { completion->Status(AStatus); });
    TComPtr<IStatusForm> form = CreateStatusForm(StatusFormFlags(AFlags));
    completion->Form = form;
    if (AFlags & tfStatusModal) {
        // ShowModal blocks until the window ends; a cancel result then cancels the job.
        int result = form->ShowModal();
        // "Скрыть" lets the job go on without the window; the completion then finds none.
        completion->Form = nullptr;
        if (result == mrCancel)
            Job->Cancel();
    } else {
        // Kept until the completion closes it: dropping the only reference here would close
        // the window the moment it appeared.
        form->Show();
    }
}

void TNServerTask::Exec(bool AWait, int AFlags, INServerJobPtr& Job, const TNServerResultDataProc& AResultProc)
{
    Exec(AWait, AFlags, Job, TNServerTaskResultProc([AResultProc](const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool&) {
        if (AResultProc)
            AResultProc(AJob->GetResultData(), AError);
    }));
}

void TNServerTask::Exec(bool AWait, int AFlags, QString& Data)
{
    // Shared with the callback: a run that is not awaited may store its text after this returns.
    auto stored = std::make_shared<QString>();
    INServerJobPtr job;
    Exec(AWait, AFlags, job, TNServerResultDataProc([stored](const QString& AData, const INServerErrorPtr&) { *stored = AData; }));
    // For a run that is not awaited, Data gets whatever was stored by this point, which may still
    // be empty.
    Data = *stored;
}

QString TNServerTask::ExecStr(bool AWait, int AFlags)
{
    QString data;
    Exec(AWait, AFlags, data);
    return data;
}

void TNServerTask::Exec(bool AWait, const TNServerTaskResultProc& AResultProc, INServerJobPtr& Job)
{
    Exec(AWait, tfDefault, Job, AResultProc);
}

void TNServerTask::Exec(bool AWait, const TNServerResultDataProc& AResultProc, INServerJobPtr& Job)
{
    Exec(AWait, tfDefault, Job, AResultProc);
}

void TNServerTask::Exec(bool AWait, const TNServerResultDataProc& AResultProc)
{
    INServerJobPtr job;
    Exec(AWait, tfDefault, job, AResultProc);
}

void TNServerTask::Exec(QString& Data)
{
    Exec(true, tfDefault, Data);
}

QString TNServerTask::ExecStr()
{
    QString data;
    Exec(data);
    return data;
}

IXMLNode TNServerTask::ExecNode()
{
    // The awaited result text is parsed and its root is returned.
    return XMLPr::LoadRoot(ExecStr());
}

INServerTaskPtr CreateTask(TNServer* AServer, const IXMLDOMElement& ADoc)
{
    return std::make_shared<TNServerTask>(AServer, ADoc);
}

INServerTaskPtr GetNServerTaskIntf(TNServer* AServer, int AProcType, const QString& AName, const QString& AAction)
{
    IXMLNode root;
    // Type 1 names the root after the object name, upper-cased. Type 2 builds a "REFERENCE" root
    // with the name kept as given in "ref_name". Any other type raises an Exception.
    switch (AProcType) {
    case 1:
        root = XMLPr::NewRoot(AName.toUpper());
        break;
    case 2:
        root = XMLPr::NewRoot(QStringLiteral("REFERENCE"));
        root.SetAttribute(QStringLiteral("ref_name"), AName);
        break;
    default:
        throw Exception(QStringLiteral("GetNServerTaskIntf: Invalid ProcType!"));
    }
    // An empty action adds no "action" attribute.
    if (!AAction.isEmpty())
        root.SetAttribute(QStringLiteral("action"), AAction);
    return CreateTask(AServer, root);
}

INServerTaskPtr GetNServerTaskIntf(const IXMLDOMElement& ADoc)
{
    // These overloads use GlobalServer as the server.
    return CreateTask(GlobalServer, ADoc);
}

INServerTaskPtr GetNServerTaskIntf(int AProcType, const QString& AName, const QString& AAction)
{
    return GetNServerTaskIntf(GlobalServer, AProcType, AName, AAction);
}

QString ExecXML(const QString& AXML)
{
    // Parses arbitrary request XML and runs it awaited on GlobalServer, returning the result text.
    return GetNServerTaskIntf(XMLPr::LoadRoot(AXML))->ExecStr();
}
