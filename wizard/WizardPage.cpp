/*
 * Builds what the wizard's pages have in common: a background picture, and buttons and texts at
 * fixed places, named by their numbers. A page refills itself through FillFromState when the main
 * window emits StateChanged. The artwork's palette and a wait cursor bound to a scope are here
 * too.
 */
#include "WizardPage.h"

#include "BitmapButton.h"
#include "CSkyrailDlg.h"
#include "Picture.h"

#include <QApplication>
#include <QLabel>

#include <utility>

WizardPage::WizardPage(CSkyrailDlg* mainWindow, int pageId, int backgroundId, int backgroundBitmap)
    : QWidget(mainWindow), m_mainWindow(mainWindow)
{
    setObjectName(QString::number(pageId));
    // Made before the page's other children, so it lies beneath them.
    auto* background = new Picture(backgroundBitmap, this);
    background->setObjectName(QString::number(backgroundId));
    background->setGeometry(0, 0, kPlace.width(), kPlace.height());
    // FillFromState is virtual, so the signal reaches the derived page's own version.
    connect(mainWindow, &CSkyrailDlg::StateChanged, this, &WizardPage::FillFromState);
}

BitmapButton* WizardPage::AddButton(int id, const char* caption, QPoint at, int normal, int pressed, int focused,
                                    int disabled)
{
    auto* button = new BitmapButton(QString::fromUtf8(caption), this);
    button->setObjectName(QString::number(id));
    button->LoadBitmaps(normal, pressed, focused, disabled);
    button->move(at);
    // Sized after caption and bitmaps are in place.
    button->SizeToContent();
    return button;
}

QLabel* WizardPage::AddText(int id, const char* text, const QRect& place, const QFont& font, Qt::Alignment alignment)
{
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setObjectName(QString::number(id));
    label->setGeometry(place);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignTop);
    // File names appear in these labels; Qt's automatic format could take one containing tags for
    // rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

BitmapButton* WizardPage::AddResetButton(std::function<void()> onClick)
{
    BitmapButton* reset = AddButton(1034, "Reset", {752, 272}, 167, 168, 168, 166);
    // An empty handler means the plain restart. The download page passes its own, because its
    // reset may have to wait.
    if (!onClick)
        onClick = [this] { MainWindow()->ResetWizard(); };
    connect(reset, &BitmapButton::clicked, this, std::move(onClick));
    return reset;
}

QPalette ArtworkPalette()
{
    // Built from a light grey button colour, Qt's palette has black texts on white fields.
    QPalette palette(QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x21, 0x6a, 0xd0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x21, 0x6a, 0xd0));
    return palette;
}

WaitCursor::WaitCursor()
{
    // Qt stacks override cursors, so nested objects work as long as each push is matched by the
    // destructor's pop, which also runs on an early return.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}
