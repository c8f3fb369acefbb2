#include "UiFont.h"

#include <QStringList>

#include <algorithm>

QFont UiFont(int height, int weight)
{
    QFont font;
    font.setFamilies({QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans CJK KR")});
    font.setWeight(static_cast<QFont::Weight>(weight));
    // The layout's boxes were made for the cells of Malgun Gothic; at seven tenths of the cell
    // height these families fill the same boxes (the percentage "100.0" in its 78 pixels, the
    // drive page's notice in its 500) without being cut.
    font.setPixelSize(std::max(1, (height * 7 + 5) / 10));
    return font;
}
