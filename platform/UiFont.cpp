#include "UiFont.h"

#include <QStringList>

#include <algorithm>

QFont UiFont(int height, int weight)
{
    QFont font;
    font.setFamilies({QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans CJK KR")});
    font.setWeight(static_cast<QFont::Weight>(weight));
    // The heights of the layout are character cells of Malgun Gothic, whose ascent and descent
    // together come to four thirds of its type size.
    font.setPixelSize(std::max(1, (height * 3 + 2) / 4));
    return font;
}
