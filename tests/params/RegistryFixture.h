/*
 * Points the settings store's current-user and machine hives at two files in a temporary folder
 * the fixture owns for one test, and sets both hive names back to an empty string afterwards.
 */
#pragma once
// Points both settings hives at files in a private temporary folder for one test.

#include "platform/SettingsStore.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

class RegistryFixture : public testing::Test {
protected:
    void SetUp() override
    {
        TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, UserFile());
        TSettingsStore::SetHiveFileName(TSettingsHive::shLocalMachine, MachineFile());
    }
    void TearDown() override
    {
        TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, QString());
        TSettingsStore::SetHiveFileName(TSettingsHive::shLocalMachine, QString());
    }

    QString UserFile() const { return FFolder.FilePath(QStringLiteral("user.store")); }
    QString MachineFile() const { return FFolder.FilePath(QStringLiteral("machine.store")); }
    // Builds a new store on the user file at each call, so a test reads what has been written up
    // to that point.
    TSettingsTree User() const { return TSettingsStore(UserFile()).Read(); }

    TempFolder FFolder;
};
