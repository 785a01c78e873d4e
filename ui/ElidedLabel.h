#pragma once
// A label for a text of unknown length in a fixed area: the text is word-wrapped, centred
// vertically, and when it needs more lines than the area holds the last visible line ends in
// an ellipsis, so a long server message never pushes the window's other parts away.

#include <QWidget>

class TElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit TElidedLabel(QWidget* AParent = nullptr);

    QString text() const { return FText; }
    void setText(const QString& AText);
    // The lines as painted, the last one elided when the text does not fit.
    QStringList VisibleLines() const;

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    QString FText;
};
