// The colour themes. The whole interface follows two colours, a base colour and an accent
// colour: `CColorizedTheme2005` derives the application's palette and its style sheet from them,
// so menus, tool bars, the status bar, the splitter and the caption labels change together and
// at once. The three themes differ only in those two colours.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <cstdint>

class QStyle;

// Changes hue, lightness and saturation (each 0..1 in the HLS model) by the given amounts: a
// positive amount a moves the value v to v + a * (1 - v), a negative one to v * (1 + a); results
// are clamped to 0..1.
QColor hls_adjust(const QColor& color, double hue, double lightness, double saturation);

// One theme: the command that chooses it, its base colour before adjustment, the adjustment and
// its accent colour.
struct ThemeDefinition {
    uint32_t command;
    QRgb base;
    double hue;
    double lightness;
    double saturation;
    QRgb accent;
};

inline constexpr int kThemeCount = 3;
// The property the main window sets on the item views of its panes: true on the pane the
// commands act on. The theme's style sheet marks that pane and mutes the other's selection.
inline constexpr const char* kActivePaneProperty = "activePane";
// Index 0 Luna Blue (27013), 1 Luna Silver (27014), 2 Visual Studio 2005 (27015).
extern const ThemeDefinition kThemes[kThemeCount];

// The theme index a stored `Color` text names: "1" Luna Silver, "2" Visual Studio 2005,
// anything else (missing, empty, another number) Luna Blue.
int theme_index_from_text(const QString& text);
// The theme's name in the interface language (the label of its command).
QString theme_name(int index);

// The program's widget style: the platform's own, with room on both sides of a push button's
// text, so a long text (most often Hungarian) never touches the button's border. The program
// sets it before its first window; the themes' style sheets work on top of it.
QStyle* create_program_style();

class CColorizedTheme2005 {
public:
    // Both colours black until SetColors.
    CColorizedTheme2005() = default;
    ~CColorizedTheme2005();
    CColorizedTheme2005(const CColorizedTheme2005&) = delete;
    CColorizedTheme2005& operator=(const CColorizedTheme2005&) = delete;

    // Takes the two colours and recolours the whole application (palette and style sheet).
    void SetColors(const QColor& base, const QColor& accent);
    // Applies theme `index` (0..2; others give 0): the adjusted base colour and the accent.
    void apply_theme(int index);

    QColor base() const { return base_; }
    QColor accent() const { return accent_; }
    // The palette and the style sheet the two colours give.
    QPalette palette() const;
    QString style_sheet() const;
    // The two ends of the gradient behind caption labels and bars (light, then dark).
    QColor gradient_light() const;
    QColor gradient_dark() const;

    // The theme the application runs with, null before one was applied.
    static const CColorizedTheme2005* installed();

private:
    QColor base_{0, 0, 0};
    QColor accent_{0, 0, 0};
};
