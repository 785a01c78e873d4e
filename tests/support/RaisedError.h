#pragma once
// What an action raises, as a value a test can compare in one expectation.

#include "platform/Exceptions.h"

#include <QString>

#include <functional>
#include <string>

// The message of the exception AAction raises, or "<no exception>".
inline QString MessageOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

// "<class name>: <message>" of the exception AAction raises, or "<no error>".
inline std::string ErrorText(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const Exception& e) {
        return (e.ClassName() + QStringLiteral(": ") + e.Message()).toStdString();
    }
    return "<no error>";
}
