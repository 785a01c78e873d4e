#pragma once
// TNServerTask: a task document and the connection that executes it (see INServerTask), and
// the routines that build requests by object and action or from XML text.

#include "server/INServerTask.h"

class TNServerTask : public INServerTask {
public:
    // The document is held, not copied.
    TNServerTask(TNServer* AServer, const IXMLDOMElement& ADoc);

    TNServer* GetServer() override { return FServer; }
    IXMLDOMElement GetDoc() override { return FDoc; }
    QString GetXML() override;
    QVariant GetAttribute(const QString& AName) override;
    void SetAttribute(const QString& AName, const QVariant& AValue) override;
    QVariant GetParam(const QString& AName) override;
    void SetParam(const QString& AName, const QVariant& AValue) override;
    void Exec(bool AWait, int AFlags, INServerJobPtr& Job, const TNServerTaskResultProc& AResultProc) override;
    void Exec(bool AWait, int AFlags, INServerJobPtr& Job, const TNServerResultDataProc& AResultProc) override;
    void Exec(bool AWait, int AFlags, QString& Data) override;
    QString ExecStr(bool AWait, int AFlags) override;
    void Exec(bool AWait, const TNServerTaskResultProc& AResultProc, INServerJobPtr& Job) override;
    void Exec(bool AWait, const TNServerResultDataProc& AResultProc, INServerJobPtr& Job) override;
    void Exec(bool AWait, const TNServerResultDataProc& AResultProc) override;
    void Exec(QString& Data) override;
    QString ExecStr() override;
    IXMLNode ExecNode() override;

private:
    IXMLDOMElement FDoc;
    TNServer* FServer;
};

// A task for an existing root element on AServer.
INServerTaskPtr CreateTask(TNServer* AServer, const IXMLDOMElement& ADoc);
// A task in a new document on AServer. AProcType 1: the root is AName upper-cased; 2: the root
// is "REFERENCE" with "ref_name" = AName. Anything else raises
// "GetNServerTaskIntf: Invalid ProcType!". A non-empty AAction becomes "action".
INServerTaskPtr GetNServerTaskIntf(TNServer* AServer, int AProcType, const QString& AName, const QString& AAction);

// The same on the process-wide connection GlobalServer.
INServerTaskPtr GetNServerTaskIntf(const IXMLDOMElement& ADoc);
INServerTaskPtr GetNServerTaskIntf(int AProcType, const QString& AName, const QString& AAction);
// Parses AXML (its root element), executes it awaited on GlobalServer and returns the reply.
QString ExecXML(const QString& AXML);
