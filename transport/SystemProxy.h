#pragma once
// The system's proxy setting.

#include <QString>

// Host and port of the system's proxy. The text value "ProxyServer" of the current user's key
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings" in the settings store comes
// first, split by SplitProxyValue. Where the store has no such value, the environment's
// "https_proxy", then "http_proxy" (lower case before upper case) stand for it, read by
// ParseProxySetting. True when a host was found. Never raises.
bool GetSystemProxy(QString& AHost, QString& APort);

// Splits at the first ":" into host and port, blanks removed from both (no ":": all of it is
// the host). True when the host is not empty; the outputs are left alone otherwise.
bool SplitProxyValue(const QString& AValue, QString& AHost, QString& APort);

// An environment value: an address ("http://host:port/") gives its host and port, anything
// else is split by SplitProxyValue.
bool ParseProxySetting(const QString& AValue, QString& AHost, QString& APort);
