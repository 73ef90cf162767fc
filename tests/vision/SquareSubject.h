#pragma once
// The smallest still with a subject: a dark blue square on a light grey ground.

#include <QColor>
#include <QImage>

inline QImage squareSubjectStill()
{
    QImage still(320, 240, QImage::Format_RGBA8888_Premultiplied);
    still.fill(QColor(200, 200, 200));
    for (int y = 60; y < 180; ++y)
        for (int x = 100; x < 220; ++x)
            still.setPixelColor(x, y, QColor(30, 30, 160));
    return still;
}
