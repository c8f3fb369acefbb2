/*
 * Holds two fixed HTML pages as raw string literals, which DemoServer returns unchanged for its
 * banner and notice routes. Neither page takes input or refers to another resource, so one request
 * is enough to draw each.
 */
#include "DemoPages.h"

namespace demo {

// Everything between the raw string's delimiters is sent to the client, so a C++ comment placed
// there would show up in the page. The fixed height and hidden overflow keep the page at 100
// pixels without scroll bars.
std::string BannerPage()
{
    // The picture is drawn in the page itself, so the banner needs no second request.
    return R"(<!DOCTYPE html>
<html lang="ko"><head><meta charset="utf-8"><title>지도 업데이트</title>
<style>
html, body { margin: 0; height: 100px; overflow: hidden; }
body { font-family: "NanumGothic", "Noto Sans CJK KR", sans-serif; color: #fff;
       background: linear-gradient(90deg, #0f2747 0%, #17407a 55%, #216ad0 100%); }
.text { position: absolute; left: 28px; top: 18px; }
h1 { margin: 0; font-size: 24px; letter-spacing: -0.5px; }
p { margin: 8px 0 0; font-size: 14px; color: #d6e4fb; }
svg { position: absolute; right: 36px; top: 6px; }
</style></head>
<body>
<div class="text"><h1>2024년 여름 내비게이션 지도 업데이트</h1>
<p>새로 개통된 도로와 최신 안전운전 정보로 더 정확한 길 안내를 받으세요.</p></div>
<svg width="250" height="88" viewBox="0 0 250 88" role="img" aria-label="지도 그림">
  <rect x="0" y="8" width="250" height="76" rx="10" fill="#ffffff" opacity="0.12"/>
  <path d="M10 70 C 60 30, 110 90, 160 45 S 230 30, 240 20" stroke="#ffffff" stroke-width="9" fill="none"
        stroke-linecap="round" opacity="0.9"/>
  <path d="M10 70 C 60 30, 110 90, 160 45 S 230 30, 240 20" stroke="#216ad0" stroke-width="2" fill="none"
        stroke-dasharray="8 8"/>
  <circle cx="160" cy="45" r="5" fill="#ffcc33"/>
  <path d="M196 4 a16 16 0 0 1 16 16 c0 12 -16 28 -16 28 s-16 -16 -16 -28 a16 16 0 0 1 16 -16z" fill="#ff5a5a"/>
  <circle cx="196" cy="20" r="6" fill="#ffffff"/>
</svg>
</body></html>
)";
}

std::string NoticePage()
{
    // The text stays on one line: nowrap stops it from breaking and the hidden overflow cuts off
    // what is too wide, so keep the notice short.
    return R"(<!DOCTYPE html>
<html lang="ko"><head><meta charset="utf-8"><title>공지사항</title>
<style>
html, body { margin: 0; height: 35px; overflow: hidden; }
body { font-family: "NanumGothic", "Noto Sans CJK KR", sans-serif; font-size: 13px; color: #333;
       background: #f4f6f9; border-top: 1px solid #dde3ec; box-sizing: border-box;
       display: flex; align-items: center; padding: 0 16px; white-space: nowrap; }
b { color: #fff; background: #216ad0; border-radius: 3px; padding: 2px 7px; margin-right: 10px; font-size: 12px; }
</style></head>
<body><b>공지</b>2024.05 지도 데이터가 배포되었습니다. 업데이트 중에는 USB 메모리를 뽑지 마세요.</body></html>
)";
}

}  // namespace demo
