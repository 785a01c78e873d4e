#pragma once
// Rules that make chosen requests misbehave the way a test needs. One rule per line (in a
// rules file or one "--fault" option each), blank-separated key=value pairs, values in double
// quotes when they hold blanks ("\"" and "\\" escape inside quotes), "#" starts a comment:
//
//   on=CLIENTUPDATE/get_file do=error code=5 message="Нет файла" ignore=5:a.txt times=1
//
// on=     what the rule matches: an operation ("job_get_status"), an object and action of a
//         task ("CLIENTUPDATE/get_file", "SESSIONPROVIDER/*"), or "*"
// do=     error | qeb | http500 | redirect | close-before | close-mid | stall-mid | delay |
//         long-job | notes
// code= message= alter= params=      the error reply (do=error); code 8 included
// ignorable=1 ignore=CODE:PARAM;...  makes the error ignorable, with ignore entries
// text=   the plain reply of do=qeb (it must begin with "QEB-")
// location= status=                  the target and status (default 302) of do=redirect
// ms=     the wait of do=delay, before the request is served normally; the silence of
//         do=stall-mid, which sends half the reply, says nothing for that long and then ends
//         the connection (over CORBA, where a reply cannot be cut, it is silent before the reply)
// polls=  status polls a do=long-job needs before it completes
// warning= hint=                    what do=notes adds to the reply (each may be repeated)
// skip=   let this many matching requests pass first; times= fire at most this often
//
// do=notes lets the request run and adds "WARNINGS" and "HINTS" to its reply's root (in a
// multi-request, to each part's reply it matches): one warning is the element's only text,
// several are child elements "WARNING" (likewise "HINT").
//
// An error rule is skipped for a request that carries "ignore_exception" children covering it
// (every ignore entry by code, and by parameter where the child names one; or, without
// entries, the error's code), so a client that chose to ignore the error goes through.

#include "tools/appserver/ServerFault.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <string>
#include <memory>
#include <vector>

enum class TFaultKind { Error, Qeb, Http500, Redirect, CloseBefore, CloseMid, StallMid, Delay, LongJob, Notes };

struct TFaultRule {
    QString On;
    TFaultKind Kind = TFaultKind::Error;
    int Code = -1;
    QString Message;
    QString AlterMsg;
    QString Params;
    bool Ignorable = false;
    QList<TIgnoreEntry> IgnoreEntries;
    QString Text;
    QString Location;
    int Status = 302;
    int Millis = 0;
    int Polls = 1;
    int Skip = 0;
    int Times = -1;
    QStringList Warnings;
    QStringList Hints;
    QString Source; // the rule as written, for the log

    // Whether the rule answers with an error (decided per request, ignore children honoured).
    bool IsErrorKind() const { return Kind == TFaultKind::Error || Kind == TFaultKind::Qeb; }
    bool Matches(const QString& AMethod, const QString& AObject, const QString& AAction) const;
    EServerFault MakeFault() const;

    std::atomic<int> Seen {0};
    std::atomic<int> Fired {0};
};

class TFaultRules {
public:
    // Raises EConvertError "Fault rule: ..." naming the rule and the problem.
    void AddRule(const QString& ALine);
    void LoadFile(const QString& AFileName);
    bool IsEmpty() const { return FRules.empty(); }

    // The first rule of the kind class (error kinds or the others) that matches and is due
    // to fire now; counts it as fired. Null when none.
    const TFaultRule* Take(bool AErrorKinds, const QString& AMethod, const QString& AObject,
        const QString& AAction);
    // The first due do=notes rule that matches; counts it as fired. Null when none.
    const TFaultRule* TakeNotes(const QString& AMethod, const QString& AObject, const QString& AAction);

private:
    const TFaultRule* TakeWhere(const std::function<bool(const TFaultRule&)>& AKind, const QString& AMethod,
        const QString& AObject, const QString& AAction);

    std::vector<std::unique_ptr<TFaultRule>> FRules;
};

// Whether the ignore children of a request cover the fault.
struct TIgnoreRequest {
    QString Id;
    QString Param;
    bool HasParam = false;
};
bool IgnoreCovers(const QList<TIgnoreRequest>& ARequests, const EServerFault& AFault);

// Adds the warnings and hints of a do=notes rule to the reply markup that starts at AStart
// of AOut (a reply that is not XML stays as it is).
void AddNotes(std::string& AOut, size_t AStart, const TFaultRule& ARule);
