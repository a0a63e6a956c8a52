// Help, About.

#include "main.h"

#include "about.h"

// Ignores its sender, so every way of calling it opens the same box.
void TfrmMain::HelpAboutClick(QObject *)
{
    showAboutBox();
}
