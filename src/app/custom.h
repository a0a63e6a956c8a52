#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// The Custom Export dialog: which marker pairs a custom export runs. It
// loads the stored choices when it is created and stores them again when
// confirmed; the settings store is the only thing it shares with the
// command that shows it, its modal result is not used.
class TfrmCustom : public QDialog {
    Q_OBJECT
public:
    // How the form is to be left once it closes.
    enum class TCloseAction { caNone, caHide, caFree, caMinimize };

    // Sets frmCustom to the new form before FormCreate runs; FormCreate's
    // errors are reported and the form is still made.
    explicit TfrmCustom(QWidget *parent = nullptr);
    ~TfrmCustom() override;

    // The controls, owned by the form.
    QPushButton *btnVesk;
    QPushButton *btnCancel;
    QGroupBox *GroupBox1;
    QCheckBox *chkAnchors;
    QCheckBox *chkImages;
    QCheckBox *chkCells;
    QCheckBox *chkRows;
    QCheckBox *chkLineItems;
    QGroupBox *GroupBox2;
    QLabel *lblStart;
    QLineEdit *txtStart;
    QLineEdit *txtClose;
    QLabel *lblClose;
    QCheckBox *chkInclude;

    // The event handlers. Errors escape them; the form's wiring reports them.
    void FormCreate(QObject *Sender);
    void chkIncludeClick(QObject *Sender);
    void btnVeskClick(QObject *Sender);
    void btnCancelClick(QObject *Sender);
    void FormClose(QObject *Sender, TCloseAction &Action);

    // Every way of closing the form ends here, so FormClose runs.
    void done(int result) override;
    // Centred on the screen, whatever the parent.
    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void createControls();
    // The user's pair: both edits and their labels.
    void enablePair(bool enabled);
    // A press of a button: its handler closes the form when it succeeds; a
    // reported error still ends the dialog.
    void press(void (TfrmCustom::*handler)(QObject *), QObject *sender, int result);
    // Alt with a letter: acts on the first control whose caption marks it.
    bool isAccelKey(const QKeyEvent *event) const;
    bool triggerAccel(const QKeyEvent *event);
    QList<QWidget *> m_accelOrder;
};

// The dialog while the Custom Export command runs, else null.
extern TfrmCustom *frmCustom;
