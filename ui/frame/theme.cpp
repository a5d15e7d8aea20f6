/*
 * Derives every colour of the interface from a base and an accent colour and installs them on the
 * running QApplication. apply_theme takes a ThemeDefinition and runs its base through hls_adjust
 * (RGB to HLS, a shift of each component, back to RGB). It passes the result with the stored
 * accent to SetColors. SetColors keeps both colours, records the object as the installed theme,
 * and sets a palette and a style sheet built by mixing the colours towards white or darkening
 * them. ProgramStyle only widens push buttons, apart from the colours.
 */
#include "ui/frame/theme.h"

#include <QApplication>
#include <QProxyStyle>

#include <algorithm>
#include <cmath>

#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

const ThemeDefinition kThemes[kThemeCount] = {
    {27013, qRgb(0x97, 0xBE, 0xF4), 0.0, -0.07, -0.1, qRgb(0xFF, 0xC8, 0x5B)},
    {27014, qRgb(0xBC, 0xBD, 0xCF), 0.0, -0.07, -0.1, qRgb(0xFF, 0xC8, 0x5B)},
    {27015, qRgb(0xE1, 0xE1, 0xD2), 0.0, -0.05, -0.05, qRgb(0x31, 0x6A, 0xC5)},
};

namespace {

// Not owned: it points at the last object whose SetColors ran, and that object's destructor clears
// it.
const CColorizedTheme2005* g_installed = nullptr;

// Room between a push button's text and each side of its border.
constexpr int kButtonTextRoom = 14;

class ProgramStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (type == CT_PushButton)
            size.setWidth(std::max(size.width(), contents.width() + 2 * kButtonTextRoom));
        return size;
    }
};

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

double shift(double value, double amount) {
    // With v = 0.4 and a = 0.5 the result is 0.7; with a = -0.1 it is 0.36. Hue is clamped, not
    // wrapped, so it never passes 1 around the circle.
    if (amount > 0) return clamp01(value + amount * (1.0 - value));
    if (amount < 0) return clamp01(value * (1.0 + amount));
    return value;
}

// The classic HLS model (hue 0..1 around the colour circle).
void rgb_to_hls(double r, double g, double b, double& h, double& l, double& s) {
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    l = (mx + mn) / 2.0;
    const double d = mx - mn;
    // Grey (max equals min) has no hue: hue and saturation are set to 0, and the division by d is
    // never reached.
    if (d <= 0.0) {
        h = 0.0;
        s = 0.0;
        return;
    }
    s = l <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    // h is first a position in sixths of the circle, from -1 to 5. Pure red (1,0,0) gives 0, and
    // pure blue (0,0,1) gives 4 + 0 = 4, which is 0.667 after the division.
    if (r == mx)
        h = (g - b) / d;
    else if (g == mx)
        h = 2.0 + (b - r) / d;
    else
        h = 4.0 + (r - g) / d;
    h /= 6.0;
    // Only the red-maximum branch goes negative: (1,0,0.5) gives -0.5, then -0.083, then 0.917.
    if (h < 0) h += 1.0;
}

double hue_to_channel(double m1, double m2, double h) {
    // The callers offset h by plus or minus one third, so it arrives in -1/3..4/3; one wrap brings
    // it back to 0..1.
    if (h < 0) h += 1.0;
    if (h > 1) h -= 1.0;
    // The channel rises from m1 to m2 over the first sixth, stays at m2 up to one half, falls back
    // to m1 by two thirds and stays at m1 after that.
    if (6.0 * h < 1.0) return m1 + (m2 - m1) * 6.0 * h;
    if (2.0 * h < 1.0) return m2;
    if (3.0 * h < 2.0) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6.0;
    return m1;
}

void hls_to_rgb(double h, double l, double s, double& r, double& g, double& b) {
    if (s <= 0.0) {
        r = g = b = l;
        return;
    }
    // m2 and m1 are the largest and smallest channel values; l = 0.5 with s = 1 gives m2 = 1 and
    // m1 = 0.
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    r = hue_to_channel(m1, m2, h + 1.0 / 3.0);
    g = hue_to_channel(m1, m2, h);
    b = hue_to_channel(m1, m2, h - 1.0 / 3.0);
}

int channel(double v) {
    // Rounded to nearest: 0.5 gives 127.5, which becomes 128.
    return static_cast<int>(std::lround(clamp01(v) * 255.0));
}

// a mixed towards b by the fraction t (0 gives a, 1 gives b).
QColor mix(const QColor& a, const QColor& b, double t) {
    // Mixing 0x97 (151) towards white (255) by 0.72 gives 151 + 104*0.72 = 225.88, which rounds to
    // 226.
    auto m = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(m(a.red(), b.red()), m(a.green(), b.green()), m(a.blue(), b.blue()));
}

// Black or white, whichever reads better on the colour.
QColor text_on(const QColor& c) {
    const double luma = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    // These are the Rec. 601 luma weights on 0..255. Accent 0xFFC85B scores about 204 and gets
    // black text; 0x316AC5 scores about 99 and gets white.
    return luma > 140 ? QColor(Qt::black) : QColor(Qt::white);
}

QString css(const QColor& c) {
    // This gives the "#rrggbb" form that the style sheet rules take.
    return c.name(QColor::HexRgb);
}

}  // namespace

QColor hls_adjust(const QColor& color, double hue, double lightness, double saturation) {
    double h, l, s;
    rgb_to_hls(color.redF(), color.greenF(), color.blueF(), h, l, s);
    h = shift(h, hue);
    l = shift(l, lightness);
    s = shift(s, saturation);
    double r, g, b;
    hls_to_rgb(h, l, s, r, g, b);
    return QColor(channel(r), channel(g), channel(b));
}

QStyle* create_program_style() {
    return new ProgramStyle;
}

int theme_index_from_text(const QString& text) {
    const QString t = text.trimmed();
    // Only an exact "1" or "2" after trimming counts: " 2 " gives 2, while "02" gives 0.
    if (t == QLatin1String("1")) return 1;
    if (t == QLatin1String("2")) return 2;
    return 0;
}

QString theme_name(int index) {
    // An out-of-range index falls back to theme 0, as apply_theme does.
    if (index < 0 || index >= kThemeCount) index = 0;
    return qs(text_label(kThemes[index].command));
}

void CColorizedTheme2005::apply_theme(int index) {
    if (index < 0 || index >= kThemeCount) index = 0;
    const ThemeDefinition& t = kThemes[index];
    // Only the base colour is adjusted; the accent is used exactly as stored.
    SetColors(hls_adjust(QColor(t.base), t.hue, t.lightness, t.saturation), QColor(t.accent));
}

QColor CColorizedTheme2005::gradient_light() const {
    // Mixed 72% towards white, against 18% for gradient_dark, so the top stop of each bar is the
    // lighter one.
    return mix(base_, Qt::white, 0.72);
}

QColor CColorizedTheme2005::gradient_dark() const {
    return mix(base_, Qt::white, 0.18);
}

QPalette CColorizedTheme2005::palette() const {
    QPalette p;
    const QColor window = mix(base_, Qt::white, 0.62);
    const QColor button = mix(base_, Qt::white, 0.5);
    const QColor text(0x10, 0x10, 0x10);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, mix(base_, Qt::white, 0.88));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Light, mix(base_, Qt::white, 0.85));
    p.setColor(QPalette::Midlight, mix(base_, Qt::white, 0.7));
    // QColor::darker(f) divides the brightness by f/100, so Mid, Dark and Shadow get darker in
    // that order (1.3, 1.7, 3).
    p.setColor(QPalette::Mid, base_.darker(130));
    p.setColor(QPalette::Dark, base_.darker(170));
    p.setColor(QPalette::Shadow, base_.darker(300));
    p.setColor(QPalette::Highlight, accent_);
    p.setColor(QPalette::HighlightedText, text_on(accent_));
    p.setColor(QPalette::ToolTipBase, mix(accent_, Qt::white, 0.8));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, base_.darker(250));
    const QColor grey(0x80, 0x80, 0x80);
    // Only these three roles get a disabled colour of their own here.
    p.setColor(QPalette::Disabled, QPalette::WindowText, grey);
    p.setColor(QPalette::Disabled, QPalette::Text, grey);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, grey);
    return p;
}

QString CColorizedTheme2005::style_sheet() const {
    const QColor light = gradient_light();
    const QColor dark = gradient_dark();
    const QColor hover = mix(accent_, Qt::white, 0.55);
    const QColor pressed = mix(accent_, Qt::white, 0.25);
    const QColor border = accent_.darker(140);
    const QColor line = base_.darker(135);
    // One top-to-bottom gradient, light to dark, is shared by the menu bar, the tool bars and the
    // status bar.
    const QString bar =
        QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)")
            .arg(css(light), css(dark));
    QString s;
    s += QStringLiteral("QMenuBar { background: %1; border-bottom: 1px solid %2; }\n")
             .arg(bar, css(line));
    s += QStringLiteral(
             "QMenuBar::item { background: transparent; padding: 3px 8px; }\n"
             "QMenuBar::item:selected { background: %1; border: 1px solid %2; }\n"
             "QMenuBar::item:pressed { background: %3; border: 1px solid %2; }\n")
             .arg(css(hover), css(border), css(pressed));
    s += QStringLiteral(
             "QToolBar { background: %1; border: 1px solid %2; border-radius: 3px; "
             "spacing: 2px; padding: 1px; }\n")
             .arg(bar, css(line));
    s += QStringLiteral(
             "QToolButton { border: 1px solid transparent; border-radius: 2px; padding: 2px; }\n"
             "QToolButton:hover { background: %1; border-color: %2; }\n"
             "QToolButton:pressed, QToolButton:checked { background: %3; border-color: %2; }\n")
             .arg(css(hover), css(border), css(pressed));
    s += QStringLiteral("QStatusBar { background: %1; border-top: 1px solid %2; }\n")
             .arg(bar, css(line));
    s += QStringLiteral("QSplitter { background: %1; }\nQSplitter::handle { background: %1; }\n")
             .arg(css(dark));
    // Room on each side of a list header's title: a right-aligned one (a size) and the
    // left-aligned one after it (the owner) must not run together, as "Méret" and "Tulajdonos"
    // do with the style's narrow margin.
    s += QStringLiteral("QHeaderView::section { padding-left: 6px; padding-right: 6px; }\n");
    // The pane the commands act on has a frame in the accent colour; the other one shows its
    // selection muted, as file managers mark the active pane.
    s += QStringLiteral(
             "QAbstractItemView[activePane=\"true\"] { border: 2px solid %1; }\n"
             "QAbstractItemView[activePane=\"false\"] { border: 2px solid %2; "
             "selection-background-color: %3; selection-color: %4; }\n")
             .arg(css(accent_), css(mix(base_, Qt::white, 0.62)), css(mix(base_, Qt::white, 0.4)),
                  css(QColor(0x10, 0x10, 0x10)));
    return s;
}

void CColorizedTheme2005::SetColors(const QColor& base, const QColor& accent) {
    base_ = base;
    accent_ = accent;
    // This is recorded before the application check, so installed() returns this object even when
    // no QApplication exists.
    g_installed = this;
    // qobject_cast gives null when there is no application object or it is not a QApplication; the
    // colours are then only stored.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) return;
    QApplication::setPalette(palette());
    app->setStyleSheet(style_sheet());
}

CColorizedTheme2005::~CColorizedTheme2005() {
    // This only clears the pointer when this object is the one installed; destroying any other
    // instance leaves it alone.
    if (g_installed == this) g_installed = nullptr;
}

const CColorizedTheme2005* CColorizedTheme2005::installed() {
    return g_installed;
}
