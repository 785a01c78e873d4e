#pragma once
// Text from outside (a path, a method, a request's object and action, a note naming a peer) as
// the log carries it, on the HTTP side and the CORBA side alike: UTF-8, a byte that is no part
// of a valid sequence as the replacement character, a control character as "\xNN" and a line
// or paragraph separator as "\u2028", so that a line feed in a request cannot start a log line
// of its own making and no text acts on the terminal that shows the log.

#include <QString>

#include <string>
#include <string_view>

void AppendLogText(std::string_view AText, std::string& AOut);
void AppendLogText(const QString& AText, std::string& AOut);
