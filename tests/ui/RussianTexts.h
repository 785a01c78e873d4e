#pragma once
// The ui tests run with Qt's Russian texts loaded, as the program does at start.

#include "ui/Translations.h"

#include <gtest/gtest.h>

class RussianTextsEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(LoadRussianTranslations()); }
};
