#pragma once
// An update engine as the update run holds it. Engines are reference-counted: the run keeps a
// TUpdateEnginePtr and the engine is freed with the last reference.

#include <QString>
#include <QStringList>

#include <memory>

class IUpdateEngine {
public:
    static constexpr const char* IID = "{8782DE51-506C-4A0F-BD16-A5AE8F2CF70B}";

    virtual ~IUpdateEngine() = default;
    // The names of the required resources (a copy).
    virtual QStringList GetResourceNames() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual bool NeedUpdate() = 0;
    virtual void Update(const QStringList& AResNames) = 0;
    virtual QString GetEngineParams() = 0;
};

using TUpdateEnginePtr = std::shared_ptr<IUpdateEngine>;
