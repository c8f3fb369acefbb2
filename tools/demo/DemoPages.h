#pragma once

#include <string>

// The service's two announcement pages that the program shows in its window: the banner (800 x
// 100 pixels) and the one-line notice below the pages (800 x 35). Korean text and a picture, as a
// real service would send them.
namespace demo {

std::string BannerPage();
std::string NoticePage();

}  // namespace demo
