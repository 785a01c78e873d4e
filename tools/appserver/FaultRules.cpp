/*
 * Reads fault rules, one per line of key=value pairs, and hands them out to request handling. Each
 * rule names what it applies to (on=), what it does (do=) and its details. TakeWhere returns the
 * first rule in file order that is of the wanted kind, matches the request and has firings left,
 * counting matches and firings on the rule itself with fetch_add. MakeFault turns a rule into an
 * EServerFault, IgnoreCovers decides whether a client's ignore requests cover a fault, and
 * AddNotes adds a notes rule's warnings and hints to a reply already written.
 */
#include "tools/appserver/FaultRules.h"

#include "tools/appserver/XmlText.h"

#include <QFile>
#include <QHash>

namespace {

// Marked noreturn because every caller relies on it to abandon the line being parsed.
[[noreturn]] void Bad(const QString& ALine, const QString& AProblem)
{
    throw EConvertError(QStringLiteral("Fault rule \"%1\": %2").arg(ALine, AProblem));
}

// Splits a rule into key=value pairs; values may be quoted.
QList<QPair<QString, QString>> Tokens(const QString& ALine)
{
    QList<QPair<QString, QString>> tokens;
    qsizetype i = 0;
    const qsizetype n = ALine.size();
    while (i < n) {
        while (i < n && ALine[i].isSpace())
            ++i;
        // A '#' starts a comment only where a key would begin: "on=x # note" stops at the '#',
        // while "message=a#b" keeps it.
        if (i >= n || ALine[i] == QLatin1Char('#'))
            break;
        // The key is everything up to the next '='. Trailing spaces are trimmed, so "on =x" gives
        // key "on", but "o n=x" is rejected.
        const qsizetype eq = ALine.indexOf(QLatin1Char('='), i);
        if (eq < 0)
            Bad(ALine, QStringLiteral("expected key=value at \"%1\"").arg(ALine.mid(i)));
        const QString key = ALine.mid(i, eq - i).trimmed();
        if (key.isEmpty() || key.contains(QLatin1Char(' ')))
            Bad(ALine, QStringLiteral("expected key=value at \"%1\"").arg(ALine.mid(i)));
        i = eq + 1;
        QString value;
        // Inside quotes a backslash takes the next character literally: "a\"b" gives a"b. A
        // backslash at the very end is kept as is, and the missing closing quote is then reported.
        if (i < n && ALine[i] == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < n) {
                if (ALine[i] == QLatin1Char('\\') && i + 1 < n) {
                    value += ALine[i + 1];
                    i += 2;
                } else if (ALine[i] == QLatin1Char('"')) {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += ALine[i++];
                }
            }
            if (!closed)
                Bad(ALine, QStringLiteral("unclosed quote after %1=").arg(key));
        } else {
            // An unquoted value runs to the next space and may be empty: "on= do=error" gives an
            // empty On, which AddRule rejects.
            while (i < n && !ALine[i].isSpace())
                value += ALine[i++];
        }
        tokens.append({key, value});
    }
    return tokens;
}

int Number(const QString& ALine, const QString& AKey, const QString& AValue)
{
    bool ok = false;
    const int value = AValue.toInt(&ok);
    if (!ok)
        Bad(ALine, QStringLiteral("%1 is not a number: \"%2\"").arg(AKey, AValue));
    return value;
}

// Built once on first use. Keys must be written exactly in lower case.
const QHash<QString, TFaultKind>& Kinds()
{
    static const QHash<QString, TFaultKind> kinds = {
        {QStringLiteral("error"), TFaultKind::Error},
        {QStringLiteral("qeb"), TFaultKind::Qeb},
        {QStringLiteral("http500"), TFaultKind::Http500},
        {QStringLiteral("redirect"), TFaultKind::Redirect},
        {QStringLiteral("close-before"), TFaultKind::CloseBefore},
        {QStringLiteral("close-mid"), TFaultKind::CloseMid},
        {QStringLiteral("stall-mid"), TFaultKind::StallMid},
        {QStringLiteral("delay"), TFaultKind::Delay},
        {QStringLiteral("long-job"), TFaultKind::LongJob},
        {QStringLiteral("notes"), TFaultKind::Notes},
    };
    return kinds;
}

} // namespace

bool TFaultRule::Matches(const QString& AMethod, const QString& AObject, const QString& AAction) const
{
    if (On == QLatin1String("*"))
        return true;
    const qsizetype slash = On.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return On.compare(AMethod, Qt::CaseInsensitive) == 0;
    if (AObject.isEmpty() || On.left(slash).compare(AObject, Qt::CaseInsensitive) != 0)
        return false;
    const QString action = On.mid(slash + 1);
    return action == QLatin1String("*") || action.compare(AAction, Qt::CaseInsensitive) == 0;
}

EServerFault TFaultRule::MakeFault() const
{
    // The qeb kind carries only its raw text. Code, message and ignore settings are not used for
    // it.
    if (Kind == TFaultKind::Qeb)
        return EServerFault::Plain(Text);
    EServerFault fault(Code, Message);
    fault.AlterMsg = AlterMsg;
    fault.Params = Params;
    fault.Ignorable = Ignorable;
    fault.IgnoreEntries = IgnoreEntries;
    return fault;
}

void TFaultRules::AddRule(const QString& ALine)
{
    const auto tokens = Tokens(ALine);
    // A blank line or a comment-only line adds no rule and raises no error.
    if (tokens.isEmpty())
        return;
    auto rule = std::make_unique<TFaultRule>();
    rule->Source = ALine.trimmed();
    bool hasKind = false;
    // Keys may repeat. Most take the last value, but warning, hint and ignore accumulate.
    for (const auto& [key, value] : tokens) {
        if (key == QLatin1String("on")) {
            rule->On = value;
        } else if (key == QLatin1String("do")) {
            if (!Kinds().contains(value))
                Bad(ALine, QStringLiteral("unknown do=%1").arg(value));
            rule->Kind = Kinds().value(value);
            hasKind = true;
        } else if (key == QLatin1String("code")) {
            rule->Code = Number(ALine, key, value);
        } else if (key == QLatin1String("message")) {
            rule->Message = value;
        } else if (key == QLatin1String("alter")) {
            rule->AlterMsg = value;
        } else if (key == QLatin1String("params")) {
            rule->Params = value;
        } else if (key == QLatin1String("ignorable")) {
            // Only "1" or "true", in any case, count as true; "yes" gives false.
            rule->Ignorable = value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        } else if (key == QLatin1String("ignore")) {
            // ignore= implies ignorable. "E1:p;E2" gives entries {E1, p} and {E2, empty}; only the
            // first colon splits, so the rest of the entry, colons included, is the parameter.
            rule->Ignorable = true;
            for (const QString& entry : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                const qsizetype colon = entry.indexOf(QLatin1Char(':'));
                rule->IgnoreEntries.append({colon < 0 ? entry : entry.left(colon), colon < 0 ? QString() : entry.mid(colon + 1)});
            }
        } else if (key == QLatin1String("warning")) {
            rule->Warnings.append(value);
        } else if (key == QLatin1String("hint")) {
            rule->Hints.append(value);
        } else if (key == QLatin1String("text")) {
            rule->Text = value;
        } else if (key == QLatin1String("location")) {
            rule->Location = value;
        } else if (key == QLatin1String("status")) {
            rule->Status = Number(ALine, key, value);
        } else if (key == QLatin1String("ms")) {
            rule->Millis = Number(ALine, key, value);
        } else if (key == QLatin1String("polls")) {
            rule->Polls = Number(ALine, key, value);
        } else if (key == QLatin1String("skip")) {
            rule->Skip = Number(ALine, key, value);
        } else if (key == QLatin1String("times")) {
            rule->Times = Number(ALine, key, value);
        } else {
            Bad(ALine, QStringLiteral("unknown key %1").arg(key));
        }
    }
    // The checks run after all tokens are read, so the order of keys in a line does not matter.
    if (rule->On.isEmpty())
        Bad(ALine, QStringLiteral("on= is missing"));
    if (!hasKind)
        Bad(ALine, QStringLiteral("do= is missing"));
    if (rule->Kind == TFaultKind::Qeb && !rule->Text.startsWith(QLatin1String("QEB-")))
        Bad(ALine, QStringLiteral("text= must begin with QEB-"));
    if (rule->Kind == TFaultKind::Error && rule->Message.isEmpty())
        rule->Message = QStringLiteral("Ошибка, заданная правилом сервера (код %1)").arg(rule->Code);
    if (rule->Kind == TFaultKind::Redirect && rule->Location.isEmpty())
        Bad(ALine, QStringLiteral("location= is missing"));
    // The redirect status must lie between 300 and 399.
    if (rule->Kind == TFaultKind::Redirect && (rule->Status < 300 || rule->Status > 399))
        Bad(ALine, QStringLiteral("status= must be a 3xx code"));
    if (rule->Kind == TFaultKind::LongJob && rule->Polls < 1)
        Bad(ALine, QStringLiteral("polls= must be at least 1"));
    if (rule->Kind == TFaultKind::Notes && rule->Warnings.isEmpty() && rule->Hints.isEmpty())
        Bad(ALine, QStringLiteral("do=notes needs warning= or hint="));
    // Times is not checked here: a negative Times means no limit in TakeWhere.
    if (rule->Millis < 0 || rule->Skip < 0)
        Bad(ALine, QStringLiteral("negative value"));
    FRules.push_back(std::move(rule));
}

void TFaultRules::LoadFile(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EConvertError(QStringLiteral("Cannot read fault rules \"%1\": %2").arg(AFileName, file.errorString()));
    // Each line is added on its own. The first bad line throws, and rules from earlier lines stay
    // added.
    for (const QByteArray& line : file.readAll().split('\n'))
        AddRule(QString::fromUtf8(line));
}

const TFaultRule* TFaultRules::Take(bool AErrorKinds, const QString& AMethod, const QString& AObject,
    const QString& AAction)
{
    return TakeWhere([AErrorKinds](const TFaultRule& ARule) {
        // Notes rules are never taken here. The flag chooses between rules whose IsErrorKind is
        // true and the rest.
        return ARule.Kind != TFaultKind::Notes && ARule.IsErrorKind() == AErrorKinds;
    }, AMethod, AObject, AAction);
}

const TFaultRule* TFaultRules::TakeNotes(const QString& AMethod, const QString& AObject, const QString& AAction)
{
    return TakeWhere([](const TFaultRule& ARule) { return ARule.Kind == TFaultKind::Notes; }, AMethod, AObject, AAction);
}

const TFaultRule* TFaultRules::TakeWhere(const std::function<bool(const TFaultRule&)>& AKind, const QString& AMethod,
    const QString& AObject, const QString& AAction)
{
    for (const auto& rule : FRules) {
        if (!AKind(*rule) || !rule->Matches(AMethod, AObject, AAction))
            continue;
        // Seen counts every match, including skipped ones. With skip=2 times=1, the first two
        // matches pass by, the third fires, and later ones find Fired already at the limit. A
        // passed-over rule lets later rules in the list still match the same request.
        if (rule->Seen.fetch_add(1) < rule->Skip)
            continue;
        if (rule->Times >= 0 && rule->Fired.fetch_add(1) >= rule->Times)
            continue;
        return rule.get();
    }
    return nullptr;
}

bool IgnoreCovers(const QList<TIgnoreRequest>& ARequests, const EServerFault& AFault)
{
    // Faults carrying plain text, which come from qeb rules, are never covered.
    if (!AFault.Ignorable || !AFault.PlainText.isEmpty())
        return false;
    const auto covered = [&](const QString& ACode, const QString* AParam) {
        for (const TIgnoreRequest& request : ARequests) {
            if (request.Id != ACode)
                continue;
            // A request without a parameter covers its code with any parameter. A request with one
            // covers only an equal parameter, unless the code is checked with no parameter at all.
            if (!request.HasParam || AParam == nullptr || request.Param == *AParam)
                return true;
        }
        return false;
    };
    bool anyEntry = false;
    for (const TIgnoreEntry& entry : AFault.IgnoreEntries) {
        // Entries with an empty code are ignored. When all are empty, the fault's numeric code
        // alone must be requested.
        if (entry.Code.isEmpty())
            continue;
        anyEntry = true;
        // Every entry with a code must be covered: one entry left uncovered means the fault is not
        // ignored.
        if (!covered(entry.Code, &entry.Param))
            return false;
    }
    return anyEntry || covered(QString::number(AFault.Code), nullptr);
}

namespace {

void AppendNotes(pugi::xml_node ARoot, const char* AName, const char* AItemName, const QStringList& ATexts)
{
    if (ATexts.isEmpty())
        return;
    pugi::xml_node notes = ARoot.append_child(AName);
    // A single text goes into the container as CDATA directly. Several texts each get their own
    // item element, such as WARNING inside WARNINGS.
    if (ATexts.size() == 1) {
        notes.append_child(pugi::node_cdata).set_value(ATexts.first().toUtf8().constData());
        return;
    }
    for (const QString& text : ATexts)
        notes.append_child(AItemName).append_child(pugi::node_cdata).set_value(text.toUtf8().constData());
}

} // namespace

void AddNotes(std::string& AOut, size_t AStart, const TFaultRule& ARule)
{
    pugi::xml_document doc;
    // Only the reply written since AStart is parsed. If it is not well-formed or has no root
    // element, it is left unchanged and no notes are added.
    if (!doc.load_buffer(AOut.data() + AStart, AOut.size() - AStart, pugi::parse_default, pugi::encoding_utf8)
        || !doc.document_element())
        return;
    pugi::xml_node root = doc.document_element();
    AppendNotes(root, "WARNINGS", "WARNING", ARule.Warnings);
    AppendNotes(root, "HINTS", "HINT", ARule.Hints);
    // The reply is written out again whole, with the notes as the last children of its root. Text
    // before AStart is kept.
    AOut.resize(AStart);
    AOut += ElementMarkup(root);
}
