#pragma once

#include <QDialog>

class QEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tk {
class Panel;
}

// The about box: name, version, what the program does and the maker's
// contact data. It exists only while it is shown (see showAboutBox()).
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // Sets frmAbout to the new box; the destructor clears it.
    explicit TfrmAbout(QWidget *parent = nullptr);
    ~TfrmAbout() override;

    // The texts the box shows.
    static const QString Description;
    static const QString MailAddress;
    static const QString WebAddress;
    static const QString CopyHint;

    // The controls, owned by the box.
    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr; // the grey shadow of the title
    QLabel *Label2 = nullptr; // the yellow title over it
    QLabel *Label9 = nullptr;
    tk::Panel *Panel1 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *btnOK = nullptr;

    // Closes the box, which ends its modal display.
    void btnOKClick(QObject *Sender);

    // Centred on the screen each time it is shown.
    void setVisible(bool visible) override;

protected:
    // No cancel button: Escape leaves the box open.
    void keyPressEvent(QKeyEvent *event) override;
    // A new palette recolours the texts.
    void changeEvent(QEvent *event) override;

private:
    void followPalette();
};

// The box while it exists, null otherwise.
extern TfrmAbout *frmAbout;

// Help, About: a new box, shown modally through the toolkit's seam, then
// destroyed.
void showAboutBox();
