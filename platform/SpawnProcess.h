#pragma once
// Starting another program with an argument vector: never through a shell, so no argument can
// change what runs. The started program is not waited for.

#include <QString>
#include <QStringList>

// Starts AProgram with AArguments (the program name is added as argument 0). Returns the new
// process number, or -1 with errno set when the program could not be started.
qint64 SpawnProcess(const QString& AProgram, const QStringList& AArguments);
