#pragma once
// Qt's own Russian texts (standard buttons and dialogs, the context menus of text fields),
// from the translations Debian ships in qt6-translations-l10n. Called once at start-up,
// after the application object exists. Returns false, and the program shows Qt's English
// texts where it sets none itself, when the translation files are missing.
bool LoadRussianTranslations();
