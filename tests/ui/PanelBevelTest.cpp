// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <qdrawutil.h>

#include "ui/TPanel.h"

// The panel fills its bevels in strips; Qt's style helper draws them with a pen. The pixels
// must be the same.
class PanelBevelTest : public QObject {
    Q_OBJECT
private slots:
    // Five rectangles, three widths, two directions of shade and three pixel ratios give 90 rows.
    void fillsTheSamePixelsAsQtsShadeRect_data() {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sunken");
        QTest::addColumn<qreal>("ratio");
        // The small ones leave no room for two full edges: at width 3 the opposite edges of the
        // 4x4 rectangle need 6 pixels, and the last is only one pixel wide.
        const QRect rects[] = {QRect(0, 0, 402, 40), QRect(3, 4, 17, 9), QRect(1, 1, 4, 4),
                               QRect(0, 0, 2, 2), QRect(5, 5, 1, 7)};
        for (const QRect& rect : rects)
            for (int width : {1, 2, 3})
                for (bool sunken : {false, true})
                    for (qreal ratio : {1.0, 1.5, 2.0})
                        QTest::addRow("%dx%d+%d+%d width %d %s at %.1fx", rect.width(),
                                      rect.height(), rect.x(), rect.y(), width,
                                      sunken ? "sunken" : "raised", ratio)
                            << rect << width << sunken << ratio;
    }
    void fillsTheSamePixelsAsQtsShadeRect() {
        QFETCH(QRect, rect);
        QFETCH(int, width);
        QFETCH(bool, sunken);
        QFETCH(qreal, ratio);
        const QPalette palette = QApplication::palette();
        const auto draw = [&](auto&& bevel) {
            // The size in device pixels: at ratio 1.5 the image is 630x90, while the painter still
            // works in 420x60 logical units, which hold the largest rectangle.
            QImage image(QSize(420, 60) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            // The same known background in both images, so a pixel that only one of the two bevels
            // touches shows up as a difference.
            image.fill(palette.button().color());
            QPainter painter(&image);
            bevel(painter);
            return image;
        };
        // The final 0 is the width of the middle line, so Qt draws just the light and dark edges.
        const QImage qt =
            draw([&](QPainter& p) { qDrawShadeRect(&p, rect, palette, sunken, width, 0); });
        const QImage ours =
            draw([&](QPainter& p) { ui::DrawBevel(p, rect, palette, sunken, width); });
        QCOMPARE(ours, qt);
    }
};

QTEST_MAIN(PanelBevelTest)
#include "PanelBevelTest.moc"
