#pragma once
// TNClipboard: the process's clipboard for text. Texts travel as Unicode through the system
// clipboard, so the Russian locale mark that the design puts beside ANSI clipboard text has
// nothing to describe here: Open and Close only group changes. Main thread only.

#include <QString>

class TNClipboard {
public:
    // Groups several changes; pairs may nest. Reading and writing work without them too.
    void Open();
    void Close();
    bool IsOpen() const { return FOpenCount > 0; }

    void SetAsText(const QString& AText);
    QString AsText() const;
    void Clear();

private:
    int FOpenCount = 0;
};

// The one clipboard object of the process.
TNClipboard& Clipboard();
