/*
 * Builds the about dialog in its constructor: a white, fixed-size window with one vertical stack
 * of labels and a read-only text box that lists the host version followed by one line per enabled
 * plugin library.
 */
#include "KhAboutForm.h"

#include "KhApplication.h"

#include "core/TxLibrary.h"
#include "ui/core/KsPluginManager.h"

#include <QLabel>
#include <QPalette>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Shown untranslated after the translated "Part number:" caption.
const char* const PartNumber = "TX-KC-4000";
const char* const Notice = "Copyright (c) Tavrix. All rights reserved.";

} // namespace

// The members are created in declaration order. The layout has no parent until setLayout hands it
// to the dialog. LogoResource registers the resource bundle before it loads the logo.
KhAboutForm::KhAboutForm(KsPluginManager* aManager, QWidget* aParent)
    : TxDialog(aParent)
    , mLayout(new QVBoxLayout())
    , mLogoLabel(new QLabel(this))
    , mTitleLabel(new QLabel(tr("Kestro™ Configurator"), this))
    , mPartNumberLabel(new QLabel(tr("Part number:") + QLatin1Char(' ') + QLatin1String(PartNumber), this))
    , mNoticeLabel(new QLabel(QString::fromUtf8(Notice), this))
    , mLogo(KhApplication::LogoResource())
    , mVersions(new QTextEdit(this))
{
    // Removes the context-help title button and adds the Windows fixed-size hint.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(tr("About "));

    // The white brush is set for every colour group. autoFillBackground makes the widget paint its
    // Window role with that brush.
    QPalette background = palette();
    background.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    setPalette(background);
    setAutoFillBackground(true);

    mLogoLabel->setPixmap(mLogo);
    mTitleLabel->setAlignment(Qt::AlignCenter);
    mPartNumberLabel->setAlignment(Qt::AlignCenter);
    mNoticeLabel->setAlignment(Qt::AlignCenter);
    mVersions->setReadOnly(true);

    mLayout->addWidget(mLogoLabel);
    mLayout->addWidget(mTitleLabel);
    mLayout->addWidget(mPartNumberLabel);
    mLayout->addWidget(mVersions);
    mLayout->addWidget(mNoticeLabel);
    // QT_VERSION_STR is the Qt version the program was built against, not the run-time library's
    // version.
    auto* poweredBy = new QLabel(QStringLiteral("Powered by Qt %1").arg(QLatin1String(QT_VERSION_STR)), this);
    poweredBy->setAlignment(Qt::AlignCenter);
    mLayout->addWidget(poweredBy);
    // The window manager gets no resize handle: the dialog keeps its size.
    mLayout->setSizeConstraint(QLayout::SetFixedSize);
    setLayout(mLayout);

    // Without a plugin manager only the host line appears. This list shows the enabled plugins,
    // while VersionText lists the valid ones.
    mVersions->append(QStringLiteral("KestroHost - ") + QLatin1String(KhApplication::HostVersion));
    if (aManager) {
        for (TxLibrary* library : aManager->GetPluginsEnabled()) {
            mVersions->append(library->Name() + QStringLiteral(" - ") + library->FullVersion());
        }
    }
}

KhAboutForm::~KhAboutForm() = default;
