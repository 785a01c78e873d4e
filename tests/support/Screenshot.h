#pragma once
// Saves what a window shows as a PNG in the build folder's "screens" folder, so people can look
// at each state the tests drive. Returns the file's path; empty when it could not be written.

#include <QString>

class QWidget;

QString SaveScreenshot(QWidget* AWidget, const QString& AName);
