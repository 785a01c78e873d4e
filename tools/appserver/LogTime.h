#pragma once
// The time at the start of each line of the server's log: "yyyy-MM-dd HH:mm:ss.zzz", local
// time. A line is written for every request, and making the local time of each anew cost
// more than the rest of the line: the text of a second is made once per thread and kept
// while that second lasts.

#include <ctime>
#include <string>

// Appends the text of the moment ATime (the wall clock's) to AOut.
void AppendLogTime(const struct timespec& ATime, std::string& AOut);

// Appends the text of now.
void AppendLogTimeNow(std::string& AOut);
