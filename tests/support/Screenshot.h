#pragma once
// Saves what a window shows as build/screens/<name>.png, for people to look at.

#include <QString>

class QWidget;

// Returns the file written; the folder is made when missing.
QString SaveScreenshot(QWidget& AWidget, const QString& AName);
