#!/usr/bin/env python3
"""Writes the wizard's artwork, resources/art/<number>.svg, from shared parts.

The step list, the page header and the button families are drawn once here, so the five pages and
the button states cannot drift apart. The build does not run this; commit its output with it.
Only what QtSvg's Tiny profile renders is used: no filters, masks, clip paths or stylesheets.
"""
import math
import pathlib
from collections import namedtuple
from xml.sax.saxutils import escape

ART = pathlib.Path(__file__).resolve().parents[2] / "resources" / "art"

NAVY, NAVY_TOP, NAVY_EDGE = "#0F2747", "#17375F", "#08182E"
ACCENT, ACCENT_DARK = "#216AD0", "#1A56AB"
PANEL, PANEL_LINE, RULE = "#EEF3FA", "#D5DFEC", "#E3E9F1"
TEXT, TEXT2, MUTED, WARN, DONE = "#333333", "#666666", "#8C97A6", "#B23A3A", "#1F8A4C"
FONT = "NanumGothic"


# ---- SVG primitives -------------------------------------------------------------------------

def svg(w, h, *parts, defs=()):
    head = f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'
    inner = [f"<defs>{''.join(defs)}</defs>"] if defs else []
    return "\n".join([head, *inner, *parts, "</svg>\n"])


def num(v):
    """A coordinate with at most two decimals and no trailing zeros."""
    return f"{v:.2f}".rstrip("0").rstrip(".") if isinstance(v, float) else str(v)


def attrs(**kw):
    return "".join(f' {k.rstrip("_").replace("_", "-")}="{num(v)}"' for k, v in kw.items() if v is not None)


def rect(x, y, w, h, fill="none", **kw):
    return f"<rect{attrs(x=x, y=y, width=w, height=h, fill=fill, **kw)}/>"


def line(x1, y1, x2, y2, stroke, width=1, **kw):
    return f"<line{attrs(x1=x1, y1=y1, x2=x2, y2=y2, stroke=stroke, stroke_width=width, **kw)}/>"


def path(d, fill="none", **kw):
    return f"<path{attrs(d=d, fill=fill, **kw)}/>"


def circle(cx, cy, r, fill="none", **kw):
    return f"<circle{attrs(cx=cx, cy=cy, r=r, fill=fill, **kw)}/>"


def text(x, y, s, size, fill=TEXT, bold=False, anchor=None, tail=""):
    """One line of text; tail is a tspan that continues it in another colour."""
    a = attrs(x=x, y=y, font_family=FONT, font_size=size, font_weight="bold" if bold else None,
              fill=fill, text_anchor=anchor)
    return f"<text{a}>{escape(s)}{tail}</text>"


def tspan(s, fill):
    return f'<tspan fill="{fill}">{escape(s)}</tspan>'


def vgrad(gid, top, bottom, y1, y2):
    """A vertical gradient in user space, so a bitmap cut from a strip can repeat its colours."""
    return (f'<linearGradient id="{gid}" gradientUnits="userSpaceOnUse" x1="0" y1="{y1}" x2="0" y2="{y2}">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient>')


# ---- small glyphs -----------------------------------------------------------------------------

def pin(cx, top, height, fill, hole):
    """A map pin whose round head is height*0.62 wide, tip at top+height."""
    r = height * 0.31
    cy, tip = top + r, top + height
    d = " ".join(num(float(v)) if not isinstance(v, str) else v for v in [
        "M", cx, tip, "C", cx - r * 0.35, cy + r * 1.35, cx - r, cy + r * 0.75, cx - r, cy,
        "A", r, r, "0 0 1", cx + r, cy, "C", cx + r, cy + r * 0.75, cx + r * 0.35, cy + r * 1.35, cx, tip, "Z"])
    return path(d, fill) + circle(cx, cy, r * 0.42, hole)


def tick(x, y, scale, stroke, width):
    return path(f"M{x} {y} l{2.8 * scale} {2.8 * scale} l{5.2 * scale} {-5.5 * scale}", stroke=stroke,
                stroke_width=width, stroke_linecap="round", stroke_linejoin="round")


def down_arrow(cx, top, stroke, width=2):
    return path(f"M{cx} {top} v9 M{cx - 4} {top + 5} l4 4 l4 -4 M{cx - 6} {top + 12.5} h12", stroke=stroke,
                stroke_width=width, stroke_linecap="round", stroke_linejoin="round")


def warning_sign(cx, cy, fill):
    return (path(f"M{cx} {cy - 6} L{cx + 6.5} {cy + 5.5} H{cx - 6.5}Z", fill, stroke=fill, stroke_width=1.2,
                 stroke_linejoin="round")
            + line(cx, cy - 1.6, cx, cy + 1.6, "#FFFFFF", 1.4, stroke_linecap="round")
            + circle(cx, cy + 3.6, 0.8, "#FFFFFF"))


def circular_arrow(cx, cy, r, stroke, width):
    """A clockwise arrow round a circle, open at the top; the head points into the gap."""
    def at(deg):
        a = math.radians(deg)
        return cx + r * math.sin(a), cy - r * math.cos(a)
    (x0, y0), (x1, y1) = at(40), at(320)
    a1 = math.radians(320)
    tx, ty = math.cos(a1), math.sin(a1)     # direction of travel at the end
    nx, ny = math.sin(a1), -math.cos(a1)    # outward normal
    head = (f"M{x1 + tx * 5.5:.2f} {y1 + ty * 5.5:.2f} L{x1 + nx * 4.6:.2f} {y1 + ny * 4.6:.2f} "
            f"L{x1 - nx * 4.6:.2f} {y1 - ny * 4.6:.2f}Z")
    arc = f"M{x0:.2f} {y0:.2f} A{r} {r} 0 1 1 {x1:.2f} {y1:.2f}"
    return (path(arc, stroke=stroke, stroke_width=width, stroke_linecap="round")
            + path(head, stroke, stroke=stroke, stroke_width=1, stroke_linejoin="round"))


# ---- title strip and close button -------------------------------------------------------------

def title_strip(subtitle):
    defs = [vgrad("strip", NAVY_TOP, NAVY, 0, 35)]
    brand = [text(42, 23.5, "TOVEK", 17, "#FFFFFF", True), line(104.5, 11, 104.5, 24, "#3C6192"),
             text(113, 23, subtitle, 14, "#A9C4E8")]
    return svg(800, 35, rect(0, 0, 800, 35, "url(#strip)"), line(0, 34.5, 800, 34.5, NAVY_EDGE),
               line(0, 0.5, 800, 0.5, "#22466F"), pin(26, 7, 21, "#3A86EC", NAVY), *brand, defs=defs)


def close_button(face=None, shift=0):
    # The strip's own gradient, moved up by the button's offset of 5, so the corners match it.
    defs = [vgrad("strip", NAVY_TOP, NAVY, -5, 30)]
    parts = [rect(0, 0, 25, 25, "url(#strip)")]
    if face:
        parts.append(rect(1, 1, 23, 23, face, rx=4))
    c = 12.5 + shift
    parts.append(path(f"M{c - 4.5} {c - 4.5} L{c + 4.5} {c + 4.5} M{c + 4.5} {c - 4.5} L{c - 4.5} {c + 4.5}",
                      stroke="#FFFFFF" if face else "#C9D6E8", stroke_width=1.8, stroke_linecap="round"))
    return svg(25, 25, *parts, defs=defs)


# ---- page backgrounds -------------------------------------------------------------------------

STEPS = ["차량 정보 입력", "업데이트 정보 확인", "USB 포맷", "저장 위치 선택", "다운로드"]


def step_list(current):
    parts = [rect(0, 0, 230, 330, PANEL), line(230.5, 0, 230.5, 330, PANEL_LINE)]
    centres = [45 + 60 * i for i in range(len(STEPS))]
    for n, (a, b) in enumerate(zip(centres, centres[1:]), start=1):
        parts.append(line(40, a + 15, 40, b - 15, ACCENT if n < current else "#C9D4E2", 2))
    for n, (cy, label) in enumerate(zip(centres, STEPS), start=1):
        number = f"{n:02d}"
        if n == current:
            top, bottom = cy - 23.5, cy + 23.5
            parts.append(path(f"M231 {top} H18.5 A6 6 0 0 0 12.5 {top + 6} V{bottom - 6} "
                              f"A6 6 0 0 0 18.5 {bottom} H231", "#FFFFFF", stroke=PANEL_LINE))
            parts += [circle(40, cy, 14, ACCENT), text(40, cy + 4.5, number, 12, "#FFFFFF", True, "middle"),
                      text(64, cy + 5, label, 14, ACCENT, True)]
        elif n < current:
            parts += [circle(40, cy, 14, "#D6E4F7"), text(40, cy + 4.5, number, 12, ACCENT, True, "middle"),
                      text(64, cy + 4.5, label, 13, TEXT)]
        else:
            parts += [circle(40, cy, 13.5, "#FFFFFF", stroke="#C9D4E2"),
                      text(40, cy + 4.5, number, 12, MUTED, True, "middle"), text(64, cy + 4.5, label, 13, MUTED)]
    return parts


def page(step, heading, *content):
    parts = [rect(0, 0, 800, 330, "#FFFFFF"), *step_list(step), text(250, 27, f"STEP {step:02d}", 11, ACCENT, True)]
    if heading:
        parts.append(text(250, 51, heading, 18, TEXT, True))
    parts.append(line(250, 64.5, 790, 64.5, RULE))
    return svg(800, 330, *parts, *content)


def notes(top, lines, left=250, right=745):
    """A light panel of notes, 24 px a line; a line marked as a warning gets the warning sign."""
    height = 24 * len(lines) + 22
    parts = [rect(left + 0.5, top + 0.5, right - left - 1, height - 1, "#F6F9FC", stroke="#E1E8F1", rx=6)]
    for i, (s, warn) in enumerate(lines):
        base = top + 28 + 24 * i
        if warn:
            parts += [warning_sign(left + 17, base - 4.5, WARN), text(left + 30, base, s, 12.5, WARN, True)]
        else:
            parts += [circle(left + 17, base - 4.5, 2, MUTED), text(left + 30, base, s, 12.5, TEXT2)]
    return parts


def page_backgrounds():
    return {
        153: page(1, "차대번호(VIN) 뒤 7자리를 입력해 주세요.",
                  text(380, 141, "차대번호", 13, TEXT, True, "end"),
                  text(605, 141, "영문·숫자 7자리", 12, MUTED),
                  *notes(220, [("입력하신 차대번호는 다음 실행 시 자동으로 표시됩니다.", False),
                               ("차량을 변경하시려면 새 차대번호 뒤 7자리를 입력하고 확인 버튼을 눌러 주세요.", False)])),
        154: page(2, "새로운 업데이트 정보를 확인해 주세요.",
                  text(497, 109, "대상 차량과 최신 맵 버전", 12, TEXT2, anchor="middle"),
                  line(277, 124.5, 717, 124.5, PANEL_LINE), line(277, 190.5, 717, 190.5, PANEL_LINE)),
        152: page(3, "이동식 디스크는 상태에 따라 포맷이 필요할 수 있습니다.",
                  *notes(150, [("포맷을 하면 저장장치 안의 모든 파일이 삭제됩니다.", False),
                               ("저장 공간이 부족하면 포맷으로 파일을 지우는 것이 간편합니다.", False),
                               ("PC나 노트북의 하드디스크는 절대 포맷하지 마세요.", True)], left=277, right=717)),
        155: page(4, "데이터가 저장될 폴더를 선택해 주세요.",
                  text(277, 100, "저장 위치", 12, TEXT2),
                  text(389, 176, "필요한 디스크 공간 :", 13, TEXT, True, "end"),
                  text(414, 197, "사용 가능한 디스크 공간 :", 13, TEXT, True, "end")),
        156: page(5, None,
                  text(277, 127, "전체 진행률", 12, TEXT2),
                  *(text(620, top + 11, s, 13, TEXT2, anchor="end")
                    for top, s in [(157, "남은용량"), (174, "현재속도"), (191, "남은시간")]),
                  text(298, 244, "다운로드 완료 후 프로그램 종료", 13, TEXT),
                  text(566, 244, "다운로드 완료 후 PC 종료", 13, TEXT)),
    }


# ---- buttons ----------------------------------------------------------------------------------

# A button state: face gradient, border and caption colours, an inner focus ring, and how far a
# press moves the caption.
Look = namedtuple("Look", "top bottom border caption ring shift", defaults=(None, 0))


PRIMARY = {
    "normal": Look("#2C77DD", "#1E62C5", ACCENT_DARK, "#FFFFFF"),
    "focused": Look("#2C77DD", "#1E62C5", ACCENT_DARK, "#FFFFFF", ring="#A8CAF8"),
    "pressed": Look("#1B58AE", "#1A529F", "#144488", "#E8F0FC", shift=1),
}
SECONDARY = {
    "normal": Look("#46576E", "#34445A", "#2A3849", "#FFFFFF"),
    "focused": Look("#46576E", "#34445A", "#2A3849", "#FFFFFF", ring="#B3C3D8"),
    "pressed": Look("#2E3C50", "#2A3749", "#1F2A38", "#E6EAF0", shift=1),
    "disabled": Look("#E7EAEE", "#DEE2E7", "#CDD3DB", "#999999"),
}
GREY = {
    "normal": Look("#FCFDFE", "#E9EDF2", "#AEB8C5", TEXT),
    "focused": Look("#FCFDFE", "#E9EDF2", ACCENT, TEXT, ring="#BCD5F6"),
    "pressed": Look("#DCE2E9", "#D3DAE2", "#98A4B3", TEXT, shift=1),
}


def button(w, h, caption, size, look, glyph=None):
    r = 5
    parts = [rect(0.5, 0.5, w - 1, h - 1, "url(#face)", stroke=look.border, rx=r)]
    if look.ring:
        parts.append(rect(3, 3, w - 6, h - 6, stroke=look.ring, stroke_width=2, rx=r - 2))
    dx = dy = look.shift
    base = round(h / 2 + size * 0.36) + dy
    if glyph:
        parts += [down_arrow(w / 2 - 39 + dx, h / 2 - 7.5 + dy, look.caption),
                  text(w / 2 + 9 + dx, base, caption, size, look.caption, True, "middle")]
    else:
        parts.append(text(w / 2 + dx, base, caption, size, look.caption, True, "middle"))
    return svg(w, h, *parts, defs=[vgrad("face", look.top, look.bottom, 0, h)])


def wide(caption, family, numbers, glyph=None):
    return {n: button(200, 41, caption, 16, family[state], glyph) for state, n in numbers.items()}


def small(caption, numbers):
    return {n: button(85, 35, caption, 13, GREY[state]) for state, n in numbers.items()}


def reset_button(state):
    colour = {"normal": "#4D5D73", "active": ACCENT_DARK, "disabled": "#BAC2CC"}[state]
    parts = []
    if state == "active":
        parts.append(rect(0.5, 0.5, 34, 48, "#E6EEF9", stroke="#BCD0EC", rx=5))
    parts += [circular_arrow(17.5, 17, 9.5, colour, 2.6),
              text(17.5, 43.5, "초기화", 11, "#AAAAAA" if state == "disabled" else colour, True, "middle")]
    return svg(35, 49, *parts)


def check_box(checked):
    if checked:
        return svg(15, 15, rect(0.5, 0.5, 14, 14, ACCENT, stroke=ACCENT_DARK, rx=2.5), tick(3.6, 7.4, 1, "#FFFFFF", 2))
    return svg(15, 15, rect(0.5, 0.5, 14, 14, "#FFFFFF", stroke="#98A4B3", rx=2.5))


def round_icon(fill, play):
    mark = (path("M8 5.5 L14.5 10 L8 14.5Z", "#FFFFFF", stroke="#FFFFFF", stroke_width=1, stroke_linejoin="round")
            if play else rect(6, 6, 3, 8, "#FFFFFF") + rect(11, 6, 3, 8, "#FFFFFF"))
    return svg(20, 20, circle(10, 10, 9.5, fill), mark)


def status_strip(face, border, *content):
    return svg(341, 20, rect(0.5, 0.5, 340, 19, face, stroke=border, rx=9.5), *content)


def status_strips():
    # The full warning does not fit 341 px at a legible size, hence the short form.
    busy = text(52, 14.5, "맵 데이터 다운로드 중 · ", 13, ACCENT_DARK, True, tail=tspan("USB를 분리하지 마세요", WARN))
    return {
        183: status_strip("#EDF3FC", "#C8DAF3", down_arrow(36, 3.5, ACCENT, 1.8), busy),
        184: status_strip("#EAF6EF", "#BFE2CC", circle(90.5, 10, 6.5, DONE), tick(87.5, 10, 0.75, "#FFFFFF", 1.6),
                          text(104, 14.5, "다운로드가 완료되었습니다.", 13, DONE, True)),
    }


def artwork():
    art = {148: title_strip("MAP Update"), 187: title_strip("Navigation Map Download Service"),
           149: close_button(), 150: close_button("#2F5487"), 151: close_button("#0A1A31", shift=1)}
    art.update(page_backgrounds())
    art.update(wide("확인", PRIMARY, {"normal": 139, "pressed": 140, "focused": 141}))
    art.update(wide("다음", PRIMARY, {"normal": 145, "pressed": 147, "focused": 146}))
    art.update(wide("건너뛰기", PRIMARY, {"normal": 180, "pressed": 182, "focused": 181}))
    art.update(wide("다운로드", PRIMARY, {"normal": 177, "pressed": 179, "focused": 178}, glyph=True))
    art.update(wide("종료", SECONDARY, {"normal": 173, "pressed": 176, "focused": 174, "disabled": 175}))
    art.update(small("포맷시작", {"normal": 142, "pressed": 144, "focused": 143}))
    art.update(small("찾아보기", {"normal": 157, "pressed": 159, "focused": 158}))
    art.update({167: reset_button("normal"), 168: reset_button("active"), 166: reset_button("disabled"),
                160: check_box(False), 161: check_box(True),
                162: round_icon(ACCENT, False), 163: round_icon(ACCENT_DARK, False),
                164: round_icon(ACCENT, True), 165: round_icon(ACCENT_DARK, True)})
    art.update(status_strips())
    return art


def icon():
    """The program icon: a white map pin over a road on a rounded blue square."""
    defs = [vgrad("face", "#2F7BE0", "#123A75", 0, 256)]
    road = path("M70 256 L118 146 H138 L186 256Z", "#D3E2F7")
    dashes = "".join(rect(125, y, 6, h, "#2F7BE0") for y, h in [(230, 26), (196, 20), (170, 12)])
    return svg(256, 256, rect(0, 0, 256, 256, "url(#face)", rx=52), road, dashes,
               pin(128, 18, 176, "#FFFFFF", "#216AD0"), defs=defs)


def main():
    ART.mkdir(parents=True, exist_ok=True)
    for n, body in sorted(artwork().items()):
        (ART / f"{n}.svg").write_text(body, encoding="utf-8")
    icons = ART.parent / "icons"
    icons.mkdir(exist_ok=True)
    (icons / "tovek-map-update.svg").write_text(icon(), encoding="utf-8")


if __name__ == "__main__":
    main()
