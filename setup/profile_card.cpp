#include "profile_card.h"

#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

ProfileCard::ProfileCard(const QString& title, const QString& subtitle, const QStringList& bullets, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("ProfileCard"));
    setCursor(Qt::PointingHandCursor);
    setFrameShape(QFrame::NoFrame);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);

    lbl_title = new QLabel(title, this);
    lbl_title->setObjectName(QStringLiteral("ProfileTitle"));
    lbl_sub = new QLabel(subtitle, this);
    lbl_sub->setObjectName(QStringLiteral("ProfileSub"));
    lbl_sub->setWordWrap(true);
    QStringList lines;
    for (const QString& bullet : bullets)
        lines << QStringLiteral("\u2022 ") + bullet;
    lbl_bul = new QLabel(lines.join(QLatin1Char('\n')), this);
    lbl_bul->setObjectName(QStringLiteral("ProfileBullets"));
    lbl_bul->setWordWrap(true);

    layout->addWidget(lbl_title);
    layout->addWidget(lbl_sub);
    layout->addWidget(lbl_bul);
    layout->addStretch(1);

    _selected = false;
    set_selected(false);
}

void ProfileCard::set_selected(bool selected)
{
    _selected = selected;
    setProperty("selected", selected);
    // The [selected="true"] rule is matched only when the card is polished again.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void ProfileCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QFrame::mousePressEvent(event);
}
