#pragma once

#include <QFont>

// The program's one type family for the texts its windows draw: Malgun Gothic where a Windows font
// is installed, else NanumGothic, else Noto Sans CJK KR. height is the character cell in pixels
// (ascent plus descent) as the window layout gives it; a type size in points p has a cell of
// p × 16 / 9 pixels on a 96-dpi screen.
QFont UiFont(int height, int weight = QFont::Normal);
