#pragma once

#include <QPixmap>
#include <QSize>

#include <vector>

// The program's bitmaps, known by their resource numbers (148 the title strip, 139 the OK
// button, ...). Each is an SVG drawn for one pixel size and rendered at exactly that size, at the
// screen's device pixel ratio so that it stays crisp on high-density screens.
namespace Artwork {

// The picture for number, drawn on first use and kept; a null pixmap when the program has none of
// that number.
QPixmap Bitmap(int number);

// Starts drawing these pictures on worker threads, so that they are ready by the time a window
// first shows them; Bitmap() waits for one that is still being drawn. GUI thread only.
void Prepare(const std::vector<int>& numbers);
// The same for every picture the program has.
void PrepareAll();

// The size in device-independent pixels the picture is drawn for; empty when there is none.
QSize BitmapSize(int number);

}  // namespace Artwork
