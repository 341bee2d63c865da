/*
 * Paints the console's icons in code, so no image files are loaded. List1, List2 and List3 each
 * look an index up in a cache of their own; on a miss, the matching Build function paints a pixmap
 * through Draw and the shared shape helpers, and Cached keeps the resulting icon. Pair joins a
 * picture of the first list with one of the second. An index without a picture gives a null pixmap
 * and so an empty icon. The caches are plain static tables and QPixmap belongs to the GUI thread,
 * so call these functions from there.
 */
#include "server/console/images.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <functional>

namespace orvalis::images {
namespace {

// Side of a list picture in pixels. The shapes below use literal coordinates for a 16 by 16 grid,
// so changing this alone would not rescale them.
constexpr int kSize = 16;

// Runs `paint` on a fresh pixmap. The transparent fill is needed because a new QPixmap starts with
// undefined contents.
QPixmap Draw(const std::function<void(QPainter&)>& paint, int width = kSize) {
    QPixmap pixmap(width, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return pixmap;
}

// Coordinates ending in .5 put a one-pixel pen on pixel centres, which keeps straight edges sharp
// under antialiasing: the body's left edge at 1.5 fills column 1 and its right edge at 14.5 fills
// column 14. The open form adds a slanted front flap over the same body.
void Folder(QPainter& p, bool open) {
    p.setPen(QColor(150, 110, 20));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(QRectF(1.5, 4.5, 13, 9));
    p.drawRect(QRectF(1.5, 2.5, 6, 2));
    if (open) {
        p.setBrush(QColor(255, 225, 130));
        p.drawPolygon(QPolygonF({{3.5, 7.5}, {15.5, 7.5}, {13.5, 13.5}, {1.5, 13.5}}));
    }
}

// A sheet with its top right corner cut off, between (10.5, 1.5) and (13.5, 4.5).
void Page(QPainter& p, const QColor& fill) {
    p.setPen(QColor(90, 90, 90));
    p.setBrush(fill);
    p.drawPolygon(QPolygonF({{3.5, 1.5}, {10.5, 1.5}, {13.5, 4.5}, {13.5, 14.5}, {3.5, 14.5}}));
}

// Sits in the lower right corner as a badge, so it is drawn after the base picture; drawn earlier,
// it would be covered.
void Plus(QPainter& p) {
    p.setPen(QPen(QColor(0, 140, 0), 2));
    p.drawLine(QPointF(12, 9), QPointF(12, 15));
    p.drawLine(QPointF(9, 12), QPointF(15, 12));
}

// The left arrow is the right one mirrored by x -> 16 - x: the tip at 14 becomes 2 and the neck at
// 9 becomes 7. A change to one outline needs the same change in the other.
void Arrow(QPainter& p, bool right, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    if (right)
        p.drawPolygon(QPolygonF({{2, 5}, {9, 5}, {9, 2}, {14, 8}, {9, 14}, {9, 11}, {2, 11}}));
    else
        p.drawPolygon(QPolygonF({{14, 5}, {7, 5}, {7, 2}, {2, 8}, {7, 14}, {7, 11}, {14, 11}}));
}

// A plug for each side of an object: left half the communicator side,
// right half the client side.
void Link(QPainter& p, bool external, bool internal) {
    // Grey marks a side that is not connected; both discs are painted in every state, so the icon
    // keeps its shape.
    const QColor off(200, 200, 200);
    p.setPen(QColor(80, 80, 80));
    p.setBrush(external ? QColor(30, 120, 230) : off);
    p.drawEllipse(QRectF(0.5, 4.5, 7, 7));
    p.setBrush(internal ? QColor(30, 170, 60) : off);
    p.drawEllipse(QRectF(8.5, 4.5, 7, 7));
}

void Letters(QPainter& p, const QString& text, const QColor& color) {
    QFont font = p.font();
    // Three letters need the smaller font to fit in 16 pixels: "ATO" gets 6, "AT" gets 8. The
    // painter keeps this font and colour afterwards, so later strokes set their own pen.
    font.setPixelSize(text.size() > 2 ? 6 : 8);
    font.setBold(true);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter, text);
}

// Pictures of the first list. Each case returns a finished pixmap, and an index without a case
// returns a null one, which Cached and Pair both test for.
QPixmap Build1(int index) {
    switch (index) {
    case kStayOnTop:
        return Draw([](QPainter& p) {
            p.setPen(QColor(60, 60, 60));
            p.setBrush(QColor(200, 200, 230));
            p.drawRect(QRectF(1.5, 5.5, 9, 8));
            p.setBrush(QColor(120, 160, 240));
            // Painted second so that the blue window overlaps the grey one; the red pin goes on
            // top of both.
            p.drawRect(QRectF(5.5, 1.5, 9, 8));
            p.setPen(QPen(QColor(200, 0, 0), 1.5));
            p.drawLine(QPointF(10, 3), QPointF(10, 8));
        });
    case kOpen:
        return Draw([](QPainter& p) { Folder(p, true); });
    case kSave:
        return Draw([](QPainter& p) {
            p.setPen(QColor(30, 30, 90));
            p.setBrush(QColor(60, 90, 180));
            p.drawRect(QRectF(1.5, 1.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 1.5, 7, 5));
            p.setBrush(QColor(200, 200, 200));
            p.drawRect(QRectF(4.5, 9.5, 7, 5));
        });
    case kNewGroup:
        return Draw([](QPainter& p) { Folder(p, false); Plus(p); });
    case kNewObject:
        return Draw([](QPainter& p) { Page(p, Qt::white); Plus(p); });
    case kGroup:
        return Draw([](QPainter& p) { Folder(p, false); });
    case kObject:
        return Draw([](QPainter& p) {
            p.setPen(QColor(40, 40, 40));
            p.setBrush(QColor(190, 190, 190));
            p.drawRect(QRectF(2.5, 3.5, 11, 10));
            p.setBrush(QColor(120, 200, 120));
            p.drawRect(QRectF(4.5, 5.5, 7, 3));
            p.drawLine(QPointF(8, 1), QPointF(11, 3.5));
        });
    case kParentRow:
        return Draw([](QPainter& p) {
            Folder(p, false);
            p.setPen(QPen(QColor(0, 0, 160), 1.5));
            // The shaft runs up to (8, 6), and the two strokes after it start at the sides and
            // meet at that tip, forming an upward arrow.
            p.drawLine(QPointF(8, 12), QPointF(8, 6));
            p.drawLine(QPointF(5, 9), QPointF(8, 6));
            p.drawLine(QPointF(11, 9), QPointF(8, 6));
        });
    case kRemove:
        return Draw([](QPainter& p) {
            p.setPen(QPen(QColor(200, 0, 0), 2.5));
            p.drawLine(QPointF(3, 3), QPointF(13, 13));
            p.drawLine(QPointF(13, 3), QPointF(3, 13));
        });
    case kStart:
        return Draw([](QPainter& p) {
            p.setPen(QColor(0, 100, 0));
            p.setBrush(QColor(40, 190, 40));
            p.drawPolygon(QPolygonF({{3.5, 1.5}, {14.5, 8}, {3.5, 14.5}}));
        });
    case kStop:
        return Draw([](QPainter& p) {
            p.setPen(QColor(120, 0, 0));
            p.setBrush(QColor(220, 40, 40));
            p.drawRect(QRectF(2.5, 2.5, 11, 11));
        });
    case kProject:
        return Draw([](QPainter& p) {
            Page(p, QColor(255, 250, 220));
            Letters(p, "R", QColor(0, 70, 160));
        });
    case kGroupOpen:
        return Draw([](QPainter& p) { Folder(p, true); });
    default:
        return {};
    }
}

// Pictures of the second list. The four link cases cover the combinations of Link's two flags, and
// the arrows reuse its colours: blue as in the external disc, green as in the internal one.
QPixmap Build2(int index) {
    switch (index) {
    case kLinkNone:
        return Draw([](QPainter& p) { Link(p, false, false); });
    case kLinkExternal:
        return Draw([](QPainter& p) { Link(p, true, false); });
    case kLinkInternal:
        return Draw([](QPainter& p) { Link(p, false, true); });
    case kLinkBoth:
        return Draw([](QPainter& p) { Link(p, true, true); });
    case kToObject:
        return Draw([](QPainter& p) { Arrow(p, true, QColor(30, 120, 230)); });
    case kFromObject:
        return Draw([](QPainter& p) { Arrow(p, false, QColor(30, 170, 60)); });
    case kInfo:
        return Draw([](QPainter& p) {
            p.setPen(QColor(0, 60, 160));
            p.setBrush(QColor(80, 140, 230));
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            Letters(p, "i", Qt::white);
        });
    case kError:
        return Draw([](QPainter& p) {
            p.setPen(QColor(140, 0, 0));
            p.setBrush(QColor(230, 40, 40));
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            Letters(p, "!", Qt::white);
        });
    default:
        return {};
    }
}

// Pictures of the third list, chosen by bare numbers instead of named constants. Renumbering a
// case changes what callers of List3 get for that index.
QPixmap Build3(int index) {
    switch (index) {
    case 0:  // add a modem connection
        return Draw([](QPainter& p) { Letters(p, "M", QColor(40, 40, 40)); Plus(p); });
    case 1:  // remove a modem connection
        return Draw([](QPainter& p) {
            Letters(p, "M", QColor(40, 40, 40));
            p.setPen(QPen(QColor(200, 0, 0), 2));
            p.drawLine(QPointF(9, 12), QPointF(15, 12));
        });
    case 2:  // a modem (row image of the modem table)
        return Draw([](QPainter& p) {
            p.setPen(QPen(QColor(40, 40, 40), 1));
            p.setBrush(QColor(200, 200, 190));
            p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 170, 0));
            p.drawEllipse(QRectF(3, 9, 2, 2));
            p.setBrush(QColor(220, 160, 0));
            p.drawEllipse(QRectF(6, 9, 2, 2));
        });
    case 3:  // hang up
        return Draw([](QPainter& p) {
            p.setPen(QPen(QColor(200, 0, 0), 3));
            // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock,
            // so 0 to 180 * 16 is the upper half of the ellipse: a handset shape.
            p.drawArc(QRectF(2, 5, 12, 10), 0, 180 * 16);
        });
    case 4:
        return Draw([](QPainter& p) { Letters(p, "E0", QColor(0, 90, 0)); });
    case 5:
        return Draw([](QPainter& p) { Letters(p, "AT", QColor(0, 60, 160)); });
    case 6:
        return Draw([](QPainter& p) { Letters(p, "V1", QColor(0, 90, 0)); });
    case 7:  // cancel the running command
        return Draw([](QPainter& p) {
            p.setPen(QPen(QColor(200, 0, 0), 2));
            p.drawEllipse(QRectF(2, 2, 12, 12));
            p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
        });
    case 8:
        return Draw([](QPainter& p) { Letters(p, "ATO", QColor(0, 60, 160)); });
    case 9:  // clear a list
        return Draw([](QPainter& p) {
            Page(p, Qt::white);
            p.setPen(QPen(QColor(200, 0, 0), 2));
            p.drawLine(QPointF(5, 6), QPointF(12, 13));
            p.drawLine(QPointF(12, 6), QPointF(5, 13));
        });
    default:
        return {};
    }
}

// Returns the icon stored under `key`, calling `build` only on the first request. Empty results
// are stored too, so an unknown index is not built again.
QIcon Cached(QHash<int, QIcon>& cache, int key, const std::function<QPixmap()>& build) {
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    QPixmap pixmap = build();
    QIcon icon = pixmap.isNull() ? QIcon() : QIcon(pixmap);
    cache.insert(key, icon);
    return icon;
}

}  // namespace

QIcon List1(int index) {
    // Each list needs its own cache, because the same index means a different picture in each of
    // them.
    static QHash<int, QIcon> cache;
    return Cached(cache, index, [index] { return Build1(index); });
}

QIcon List2(int index) {
    static QHash<int, QIcon> cache;
    return Cached(cache, index, [index] { return Build2(index); });
}

QIcon List3(int index) {
    static QHash<int, QIcon> cache;
    return Cached(cache, index, [index] { return Build3(index); });
}

QIcon ProgramIcon() {
    static QIcon icon = [] {
        QIcon result;
        // Three sizes go into one icon so that Qt can pick the closest instead of stretching a
        // single picture.
        for (int size : {16, 32, 64}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            // All shapes below are laid out on a 32 by 32 grid; the scale is 0.5 for size 16 and 2
            // for size 64. It also scales the pen widths.
            p.scale(size / 32.0, size / 32.0);
            p.setPen(QPen(QColor(0, 50, 120), 1.5));
            p.setBrush(QColor(30, 110, 210));
            p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            // The arc spans 30 to 150 degrees and the next one 40 to 140, both centred on (16, 16)
            // and symmetrical about the vertical: waves above the dot and mast drawn after them.
            p.drawArc(QRectF(8, 8, 16, 16), 30 * 16, 120 * 16);
            p.drawArc(QRectF(4, 4, 24, 24), 40 * 16, 100 * 16);
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(13.5, 17, 5, 5));
            p.drawLine(QPointF(16, 22), QPointF(16, 27));
            result.addPixmap(pixmap);
        }
        return result;
    }();
    return icon;
}

// Joins two pictures side by side in one icon, the first list's on the left. An index without a
// picture, such as -1, leaves its half blank.
QIcon Pair(int list1Index, int list2Index) {
    static QHash<int, QIcon> cache;
    // Adding 1 maps -1 to 0, and the factor 64 keeps the pairs distinct while list2Index stays
    // within -1 to 62. Indexes 3 and 2 give 4 * 64 + 3 = 259.
    int key = (list1Index + 1) * 64 + (list2Index + 1);
    return Cached(cache, key, [list1Index, list2Index] {
        QPixmap left = Build1(list1Index);
        QPixmap right = Build2(list2Index);
        // 34 pixels wide: two pictures of 16 with a gap of 2, so the right one starts at 18. The
        // width stays the same when a half is blank, which keeps the other half in its place.
        QPixmap pixmap(2 * kSize + 2, kSize);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        if (!left.isNull()) p.drawPixmap(0, 0, left);
        if (!right.isNull()) p.drawPixmap(kSize + 2, 0, right);
        return pixmap;
    });
}

}  // namespace orvalis::images
