/*
 * Paints a text word-wrapped into as many lines as the content area holds, centred vertically as a
 * block. setText stores the text and schedules a repaint, and paintEvent asks VisibleLines for the
 * lines and draws each in a slot one line spacing tall.
 */
#include "ui/ElidedLabel.h"

#include <QPainter>
#include <QTextLayout>

TElidedLabel::TElidedLabel(QWidget* AParent) : QWidget(AParent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TElidedLabel::setText(const QString& AText)
{
    // An unchanged text skips the repaint.
    if (FText == AText)
        return;
    FText = AText;
    update();
}

QStringList TElidedLabel::VisibleLines() const
{
    QFontMetrics metrics = fontMetrics();
    // Width and line count are at least 1, so a collapsed widget still yields one line. For
    // example, a content height of 50 with a line spacing of 16 gives 3 lines.
    int width = qMax(1, contentsRect().width());
    int maxLines = qMax(1, contentsRect().height() / qMax(1, metrics.lineSpacing()));
    QStringList lines;
    QString text = FText;
    // CR LF is replaced first, so that a pair becomes one break rather than two. Then each
    // remaining CR counts as a break of its own.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList paragraphs = text.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs[p], font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // With maxLines 3, the third line is reached after two lines are stored, and that line
            // takes everything left of this paragraph.
            if (lines.size() == maxLines - 1) {
                // The last line that fits takes the rest of the text, elided if it is too long.
                QString rest = paragraphs[p].mid(line.textStart());
                bool more = p + 1 < paragraphs.size();
                QString last = metrics.elidedText(rest, Qt::ElideRight, width);
                // The rest fits, but later paragraphs stay hidden, so " …" is appended and elided
                // to still show that text is cut.
                if (more && last == rest)
                    last = metrics.elidedText(rest + QStringLiteral(" …"), Qt::ElideRight, width);
                lines << last;
                layout.endLayout();
                return lines;
            }
            // Trimming drops the spaces left at wrap points.
            lines << paragraphs[p].mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    return lines;
}

void TElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStringList lines = VisibleLines();
    QFontMetrics metrics = fontMetrics();
    QRect area = contentsRect();
    int height = int(lines.size()) * metrics.lineSpacing();
    int y = area.top() + (area.height() - height) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}
