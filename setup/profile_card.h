#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;

// One clickable add-on profile card of the options dialog.
class ProfileCard : public QFrame {
    Q_OBJECT
public:
    ProfileCard(const QString& title, const QString& subtitle, const QStringList& bullets, QWidget* parent = nullptr);

    void set_selected(bool selected);
    bool is_selected() const { return _selected; }

    QLabel* lbl_title;
    QLabel* lbl_sub;
    QLabel* lbl_bul;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool _selected = false;
};
