// Custom Export: the dialog stores the choices, the run reads them back.

#include "main.h"

#include "core/custompasses.h"
#include "core/settings.h"
#include "custom.h"
#include "statusbar.h"
#include "toolkit/dialogs.h"

#include <memory>

void TfrmMain::exportCustomClick(QObject *)
{
    // The dialog and the run share nothing but the settings store: the
    // dialog is gone before the choices are read, and how it was closed is
    // not looked at (a close box leaves the last confirm's choices standing).
    {
        std::unique_ptr<TfrmCustom> dialog(new TfrmCustom(this)); // sets frmCustom
        tk::execModal(frmCustom);
    } // freed here, once; frmCustom is null again

    pelmora::CustomExport choices;
    {
        const pelmora::SettingsStore store;
        choices = pelmora::readCustomExport(store);
    } // closed before the first pass

    ResetStatus();
    if (!choices.confirmed)
        return;
    const StatusAnnouncement announce(pnlStatus); // once, with the counts of all passes
    // The counts add up over the passes; a broken tag ends only its own pass.
    for (const pelmora::CustomPass &pass : choices.passes)
        ExtractTags(pass.start, pass.end);
}
