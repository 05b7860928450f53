// Dialog layouts are given in dialog units: a quarter of the font's average
// character width across, an eighth of its height down.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QWidget>

struct dialog_units {
    int char_width;
    int char_height;

    explicit dialog_units(const QWidget& w)
        : char_width(QFontMetrics(w.font()).averageCharWidth()),
          char_height(QFontMetrics(w.font()).height()) {}

    int x(int units) const { return units * char_width / 4; }
    int y(int units) const { return units * char_height / 8; }
    QRect rect(int left, int top, int width, int height) const {
        return QRect(x(left), y(top), x(width), y(height));
    }
    // Places `child` at a rectangle given in dialog units.
    void place(QWidget* child, int left, int top, int width, int height) const {
        child->setGeometry(rect(left, top, width, height));
    }
};
