#include "tools/appserver/TaskRunner.h"

#include "common/Md5.h"
#include "tools/appserver/FaultRules.h"
#include "tools/appserver/ServerFault.h"
#include "tools/appserver/SessionStore.h"
#include "tools/appserver/XmlText.h"

namespace {

QList<TIgnoreRequest> IgnoreRequests(const pugi::xml_node& AHolder)
{
    QList<TIgnoreRequest> requests;
    for (pugi::xml_node child : AHolder.children("ignore_exception")) {
        const pugi::xml_attribute param = child.attribute("param");
        requests.append({AttrText(child, "id"), QString::fromUtf8(param.value()), bool(param)});
    }
    return requests;
}

QString ExpectedTrustCode(const pugi::xml_node& ARoot)
{
    return TrustCode(QString::fromUtf8(ARoot.name()),
        [&](const QString& AName) { return QString::fromUtf8(ARoot.attribute(AName.toUtf8().constData()).value()); });
}

} // namespace

TTaskRunner::TTaskRunner(TSessionStore& ASessions, TFaultRules& AFaults)
    : FSessions(ASessions)
    , FFaults(AFaults)
{
}

void TTaskRunner::Register(const QString& AObject, ITaskHandler* AHandler)
{
    FHandlers.insert(AObject.toUpper(), AHandler);
}

void TTaskRunner::Parse(const std::string& AText, TParsedTask& ATask)
{
    const pugi::xml_parse_result parsed = ATask.Doc.load_buffer(AText.data(), AText.size(),
        pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Запрос не является XML: %1 (позиция %2)")
                .arg(QString::fromUtf8(parsed.description()))
                .arg(parsed.offset));
    ATask.Root = ATask.Doc.document_element();
    if (!ATask.Root)
        throw EServerFault(ServerCode::BadRequest, QStringLiteral("В запросе нет корневого элемента"));
    ATask.Object = QString::fromUtf8(ATask.Root.name());
    ATask.Action = AttrText(ATask.Root, "action");
    ATask.ZipResult = qstrcmp(ATask.Root.attribute("zip_result").value(), "1") == 0;
}

void TTaskRunner::Run(const TParsedTask& ATask, const TTaskCall& ACall, std::string& AOut)
{
    const size_t start = AOut.size();
    try {
        const QString sent = AttrText(ATask.Root, "TRUST_CODE");
        if (sent.isEmpty() || sent.compare(ExpectedTrustCode(ATask.Root), Qt::CaseInsensitive) != 0)
            throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Неверный контрольный код запроса"));
        if (ATask.Object == QLatin1String("TASK"))
            RunMulti(ATask.Root, ACall, AOut);
        else
            RunOne(ATask.Root, ATask.Root, ACall, AOut);
    } catch (const EServerFault& fault) {
        AOut.resize(start);
        AOut += ErrorReplyText(fault);
    }
}

void TTaskRunner::RunOne(const pugi::xml_node& ARequest, const pugi::xml_node& AIgnoreHolder,
    const TTaskCall& ACall, std::string& AOut)
{
    const QString object = QString::fromUtf8(ARequest.name()).toUpper();
    const QString action = AttrText(ARequest, "action");
    ITaskHandler* handler = FHandlers.value(object);
    if (handler == nullptr)
        throw EServerFault(ServerCode::BadRequest, QStringLiteral("Неизвестный объект сервера \"%1\"").arg(object));
    if (!handler->IsOpenAction(action) && (ACall.Login.isEmpty()))
        throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Сессия не открыта или закрыта сервером"));
    if (const TFaultRule* rule = FFaults.Take(true, ACall.Method, object, action)) {
        const EServerFault fault = rule->MakeFault();
        if (!IgnoreCovers(IgnoreRequests(AIgnoreHolder), fault))
            throw fault;
    }
    const size_t start = AOut.size();
    handler->Handle(ARequest, action, ACall, AOut);
    if (const TFaultRule* notes = FFaults.TakeNotes(ACall.Method, object, action))
        AddNotes(AOut, start, *notes);
}

void TTaskRunner::RunMulti(const pugi::xml_node& ARoot, const TTaskCall& ACall, std::string& AOut)
{
    pugi::xml_document doc;
    pugi::xml_node reply = doc.append_child("TASK");
    bool failed = false;
    std::string one;
    for (pugi::xml_node request : ARoot.children()) {
        if (request.type() != pugi::node_element || qstrcmp(request.name(), "ignore_exception") == 0)
            continue;
        if (failed) {
            reply.append_child(request.name());
            continue;
        }
        one.clear();
        try {
            RunOne(request, ARoot, ACall, one);
            pugi::xml_document result;
            if (!result.load_buffer(one.data(), one.size(), pugi::parse_default, pugi::encoding_utf8)
                || !result.document_element())
                throw EServerFault(ServerCode::BadRequest, QStringLiteral("Ответ на часть запроса не является XML"));
            pugi::xml_node element = reply.append_copy(result.document_element());
            element.remove_attribute("completed");
            element.append_attribute("completed").set_value("true");
        } catch (const EServerFault& fault) {
            failed = true;
            EServerFault asXml = fault;
            asXml.PlainText.clear(); // "errStr" holds error XML; a plain text becomes its message
            pugi::xml_node element = reply.append_child(request.name());
            element.append_attribute("completed").set_value("false");
            element.append_child("errStr").append_child(pugi::node_cdata).set_value(ErrorXml(asXml).c_str());
        }
    }
    AOut += ElementMarkup(reply);
}
