#pragma once
// The system's proxy setting.

#include <QString>

// Host and port of the system's proxy: the environment's "https_proxy", then "http_proxy"
// (lower case before upper case). A value given as an address ("http://host:port/") gives
// its host and port; otherwise it is split at its first ":", blanks removed. True when a host
// was found. Never raises.
bool GetSystemProxy(QString& AHost, QString& APort);

// The same split for one setting value; exposed for the settings store's value too.
bool ParseProxySetting(const QString& AValue, QString& AHost, QString& APort);
