/*
 * Parses a task document and runs it. Parse fills a TParsedTask with the document, its root,
 * object name, action and zip flag. Run checks the root's trust code, then hands a "TASK" root to
 * RunMulti and any other root to RunOne. RunOne finds the handler registered under the upper-cased
 * element name, checks the session and injected faults, and appends the handler's reply. RunMulti
 * runs the parts in order and wraps each reply, and any EServerFault reaching Run replaces what
 * was written with an error reply.
 */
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
        // bool(param) tells a missing param apart from an empty one, which the value alone cannot
        // do.
        requests.append({AttrText(child, "id"), QString::fromUtf8(param.value()), bool(param)});
    }
    return requests;
}

QString ExpectedTrustCode(const pugi::xml_node& ARoot)
{
    // TrustCode is given the element's name and a lookup of its attributes by name; a missing
    // attribute reads as empty text.
    return TrustCode(QString::fromUtf8(ARoot.name()),
        [&](const QString& AName) { return QString::fromUtf8(ARoot.attribute(AName.toUtf8().constData()).value()); });
}

void CheckTrustCode(const QString& ASent, const pugi::xml_node& ARequest)
{
    // An empty value always fails; otherwise the sent and expected codes must match, ignoring
    // case.
    if (ASent.isEmpty() || ASent.compare(ExpectedTrustCode(ARequest), Qt::CaseInsensitive) != 0)
        throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Неверный контрольный код запроса"));
}

} // namespace

TTaskRunner::TTaskRunner(TSessionStore& ASessions, TFaultRules& AFaults)
    : FSessions(ASessions)
    , FFaults(AFaults)
{
}

void TTaskRunner::Register(const QString& AObject, ITaskHandler* AHandler)
{
    // Keys are upper-cased and RunOne upper-cases element names, so "SessionProvider" finds the
    // same handler as "SESSIONPROVIDER".
    FHandlers.insert(AObject.toUpper(), AHandler);
}

void TTaskRunner::Parse(const std::string& AText, TParsedTask& ATask)
{
    // The text is read as UTF-8; on failure, offset is the byte position the parser stopped at.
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
    // Only the exact value "1" turns zipping on.
    ATask.ZipResult = qstrcmp(ATask.Root.attribute("zip_result").value(), "1") == 0;
}

void TTaskRunner::Run(const TParsedTask& ATask, const TTaskCall& ACall, std::string& AOut)
{
    // Remembers where this reply starts, so a fault drops only what this call wrote and keeps
    // whatever AOut held before.
    const size_t start = AOut.size();
    try {
        // The root's trust code is checked first for every request, single or multi.
        CheckTrustCode(AttrText(ATask.Root, "TRUST_CODE"), ATask.Root);
        // Object is kept as sent, so only an exact "TASK" root is a multi-request; other spellings
        // go to RunOne, which looks them up upper-cased.
        if (ATask.Object == QLatin1String("TASK"))
            RunMulti(ATask.Root, ACall, AOut);
        else
            RunOne(ATask.Root, ATask.Root, false, ACall, AOut);
    } catch (const EServerFault& fault) {
        AOut.resize(start);
        AOut += ErrorReplyText(fault);
    }
}

void TTaskRunner::RunOne(const pugi::xml_node& ARequest, const pugi::xml_node& AIgnoreHolder, bool APart,
    const TTaskCall& ACall, std::string& AOut)
{
    const QString object = QString::fromUtf8(ARequest.name()).toUpper();
    const QString action = AttrText(ARequest, "action");
    // An unregistered object yields null here.
    ITaskHandler* handler = FHandlers.value(object);
    if (handler == nullptr)
        throw EServerFault(ServerCode::BadRequest, QStringLiteral("Неизвестный объект сервера \"%1\"").arg(object));
    // A part of a multi-request is checked as a request of its own: a check value it carries
    // must be right, and a login, which opens a session and is always sent as a request of its
    // own, must carry one. The other parts may go without: clients set the value on the whole
    // request only (a session check among them).
    if (APart) {
        const pugi::xml_attribute sent = ARequest.attribute("TRUST_CODE");
        const bool login = object == QLatin1String("SESSIONPROVIDER")
            && (action == QLatin1String("login") || action == QLatin1String("crtlogin"));
        // A part without TRUST_CODE passes unless it is a login; a part that carries one, even an
        // empty one, is checked, and an empty value fails.
        if (sent || login)
            CheckTrustCode(QString::fromUtf8(sent.value()), ARequest);
    }
    // Open actions run without a session; every other action needs the login of a live session.
    if (!handler->IsOpenAction(action) && (ACall.Login.isEmpty()))
        throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Сессия не открыта или закрыта сервером"));
    if (const TFaultRule* rule = FFaults.Take(true, ACall.Method, object, action)) {
        const EServerFault fault = rule->MakeFault();
        // A rule taken for this call raises its fault unless an ignore_exception of the holder
        // covers it; for a part the holder is the TASK root, so one ignore list serves all parts.
        if (!IgnoreCovers(IgnoreRequests(AIgnoreHolder), fault))
            throw fault;
    }
    // Notes apply only to this handler's output, which begins at start.
    const size_t start = AOut.size();
    handler->Handle(ARequest, action, ACall, AOut);
    if (const TFaultRule* notes = FFaults.TakeNotes(ACall.Method, object, action))
        AddNotes(AOut, start, *notes);
}

void TTaskRunner::RunMulti(const pugi::xml_node& ARoot, const TTaskCall& ACall, std::string& AOut)
{
    size_t parts = 0;
    for (pugi::xml_node request : ARoot.children())
        parts += request.type() == pugi::node_element && qstrcmp(request.name(), "ignore_exception") != 0 ? 1 : 0;
    if (parts > MaxTaskParts)
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("В запросе слишком много частей: %1 (не больше %2)").arg(parts).arg(MaxTaskParts));
    // A task with no parts gets an empty TASK reply without any handler running.
    if (parts == 0) {
        AOut += "<TASK/>";
        return;
    }
    // Each part's element goes into the reply as soon as it is known: the reply is held once,
    // not a second time as a document.
    AOut += "<TASK>";
    bool failed = false;
    size_t replied = 0;
    std::string one;
    for (pugi::xml_node request : ARoot.children()) {
        if (request.type() != pugi::node_element || qstrcmp(request.name(), "ignore_exception") == 0)
            continue;
        pugi::xml_document result;
        if (failed) {
            // After a failure, the remaining parts get a bare element with no "completed" and are
            // not run.
            AppendElementMarkup(result.append_child(request.name()), AOut);
            continue;
        }
        one.clear();
        try {
            // Each part passes ARoot as its ignore holder and is written into one, away from AOut,
            // until it has passed every check.
            RunOne(request, ARoot, true, ACall, one);
            // The parts' replies are held together until the whole is sent: the part that
            // passes the bound fails, and the rest are not run.
            replied += one.size();
            // replied counts all parts so far: with the 8 MiB bound, a 5 MiB part passes, and a 4
            // MiB part after it fails because the total reaches 9 MiB.
            if (replied > MaxTaskReply)
                throw EServerFault(ServerCode::BadRequest,
                    QStringLiteral("Ответ на запрос из нескольких частей больше %1 МБ").arg(MaxTaskReply / (1024 * 1024)));
            // The reply is parsed in place in one's buffer, which is cleared for the next part; a
            // reply without a root element fails the part.
            if (!result.load_buffer_inplace(one.data(), one.size(), pugi::parse_default, pugi::encoding_utf8)
                || !result.document_element())
                throw EServerFault(ServerCode::BadRequest, QStringLiteral("Ответ на часть запроса не является XML"));
            pugi::xml_node element = result.document_element();
            // Removing before adding leaves exactly one completed="true", whatever the handler
            // wrote.
            element.remove_attribute("completed");
            element.append_attribute("completed").set_value("true");
            AppendElementMarkup(element, AOut);
        } catch (const EServerFault& fault) {
            // A part's fault is caught here and becomes that part's element, so it never reaches
            // Run, and every later part is skipped.
            failed = true;
            EServerFault asXml = fault;
            asXml.PlainText.clear(); // "errStr" holds error XML; a plain text becomes its message
            pugi::xml_document error;
            pugi::xml_node element = error.append_child(request.name());
            element.append_attribute("completed").set_value("false");
            // The error XML goes in as CDATA text, so the reply still parses as one element.
            element.append_child("errStr").append_child(pugi::node_cdata).set_value(ErrorXml(asXml).c_str());
            AppendElementMarkup(element, AOut);
        }
    }
    AOut += "</TASK>";
}
