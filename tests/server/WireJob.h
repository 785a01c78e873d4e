#pragma once
// A job for the result tests: each run sends its task document once through a real transport
// (a request the server answers at once), turns a failure into "exception:" result text, and
// completes with the program's judgement of the result (ExtractError, then the error's
// handlers, raising what nobody handled), resending while a handler asks for it. The polling
// of long jobs is not here: these tests judge results, not jobs.

#include "common/Md5.h"
#include "common/XMLPr.h"
#include "common/XmlDom.h"
#include "server/INServerConnection.h"
#include "server/INServerJob.h"
#include "server/NServerResults.h"

#include <QStringList>

class WireJob : public INServerJob, public std::enable_shared_from_this<WireJob> {
public:
    WireJob(INServerConnectionPtr AConnection, const QString& ATask)
        : FConnection(std::move(AConnection))
        , FTask(LoadXMLElement(ATask, true))
    {
    }

    TNServer* GetServer() override { return nullptr; }
    IXMLDOMElement GetTaskDoc() override { return FTask; }
    void SetTaskDoc(const IXMLDOMElement& ADoc) override { FTask = ADoc; }
    bool IsRunning() override { return false; }
    QString GetResultData() override { return FResult; }
    void SetResultData(const QString& AText) override { FResult = AText; }
    TNServerJobStatusProc GetStatusProc() override { return {}; }
    void SetStatusProc(const TNServerJobStatusProc&) override {}
    void WaitFor() override {}
    void Cancel() override {}
    int GetJobID() override { return -1; }

    void Run(bool, const TNServerJobResultProc& AResultProc) override
    {
        FTask.SetAttribute(QStringLiteral("TRUST_CODE"),
                           TrustCode(FTask.NodeName(), [this](const QString& AName) { return FTask.GetAttribute(AName).toString(); }));
        FTask.SetAttribute(QStringLiteral("zip_result"), QStringLiteral("0"));
        bool redo = false;
        do {
            redo = false;
            Sent.append(FTask.Xml());
            try {
                FConnection->ProcessJob(FTask.Xml(), false, FResult);
            } catch (const Exception& e) {
                IXMLNode root = XMLPr::NewRoot(QStringLiteral("ERROR"));
                XMLPr::SetCDATA(root, QStringLiteral("MESSAGE"), e.Message());
                if (const auto* error = dynamic_cast<const ENError*>(&e))
                    root.SetAttribute(QStringLiteral("code"), QString::number(error->Code()));
                FResult = QStringLiteral("exception:") + root.Xml();
            }
            AResultProc(shared_from_this(), redo);
        } while (redo);
    }

    // Sends ATask and judges the result; returns the result text left in the job.
    static QString Exec(const INServerConnectionPtr& AConnection, const QString& ATask,
                        std::shared_ptr<WireJob>* AJob = nullptr)
    {
        auto job = std::make_shared<WireJob>(AConnection, ATask);
        if (AJob)
            *AJob = job;
        job->Run(true, [](const INServerJobPtr& AJob, bool& Redo) {
            INServerErrorPtr error;
            if (ExtractError(AJob, error))
                error->Handle(AJob, Redo, true);
        });
        return job->GetResultData();
    }

    QStringList Sent; // every request text, in order

private:
    INServerConnectionPtr FConnection;
    IXMLDOMElement FTask;
    QString FResult;
};
