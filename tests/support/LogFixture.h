#pragma once
// A log in a private application-data folder: XDG_DATA_HOME points into a temporary folder,
// AppName and LogSuffix are set for the test and restored afterwards.

#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <memory>

class LogFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The log file's bytes; empty when it does not exist.
    QByteArray LogBytes() const;

    TempFolder FData;
    std::unique_ptr<ScopedEnv> FDataHome;
    QString FOldAppName;
    QString FOldLogSuffix;
};
