// The rows of the text table: English, then Hungarian. Both forms of a row hold the same
// placeholders in the same order, and command texts keep the same layout of tab and line feeds.
#include "foundation/text_table.h"

// Rows are grouped by topic, not sorted by id: 27738 follows 16101, 27740 sits between 26232 and
// 26233, and 27960 to 27962 come after 28010. The group a row stands in therefore says nothing
// about its id. Row 26000 has to stay, because text_language_names returns it. Row 27011 is both a
// command text and the Admin users popup id. Relabelling that popup cuts "&Change
// password\tCtrl+K\n..." at its first tab and keeps the '&', which gives "&Change password". Row
// 27248 holds four placeholders (%d %d %.1f %.1f), so it needs text_format_args, since
// text_format_int fills only two.
const TextEntry text_table[] = {
    // Error codes (last_error.h).
    {0, {"OK", "OK"}},
    {1, {"Error", "Hiba"}},
    {2, {"Fatal error", "Végzetes hiba"}},
    {10100, {"Unknown error", "Ismeretlen hiba"}},
    {10101, {"Operation failed", "A művelet nem sikerült."}},
    {10102, {"Bad parameter", "Hibás paraméter"}},
    {10103, {"Buffer length error", "Hibás pufferhossz"}},
    {10104, {"Bad data", "Hibás adat"}},
    {10105, {"Invalid data", "Érvénytelen adat"}},
    {10106, {"Syntax error", "Szintaktikai hiba"}},
    {10107, {"Checksum error", "Hibás ellenőrzőösszeg"}},
    {10108, {"Cancelled", "Megszakítva"}},
    {10201, {"Memory error", "Memóriahiba"}},
    {10202, {"Shared memory error", "Hiba az osztott memóriában"}},
    {10203, {"Shared memory open error", "Az osztott memória megnyitása nem sikerült"}},
    {10204, {"Shared memory size error", "Az osztott memória mérete hibás"}},
    {10205, {"Shared memory mmap error", "Az osztott memória leképezése (mmap) nem sikerült"}},
    {10301, {"Not exist", "Nem létezik"}},
    {10302, {"No data", "Nincs adat"}},
    {10303, {"Already exist", "Már létezik"}},
    {10304, {"Open error", "Megnyitási hiba"}},
    {10305, {"Create error", "Létrehozási hiba"}},
    {10306, {"Delete error", "Törlési hiba"}},
    {10307, {"Rename error", "Átnevezési hiba"}},
    {10308, {"Read error", "Olvasási hiba"}},
    {10309, {"Get error", "Lekérési hiba"}},
    {10310, {"Write error", "Írási hiba"}},
    {10311, {"Modify error", "Módosítási hiba"}},
    {10312, {"Seek error", "Pozicionálási hiba"}},
    {10313, {"Find error", "Keresési hiba"}},
    {10314, {"Disk full", "A lemez megtelt"}},
    {10315, {"Not enough space on disc '%s'.", "Nincs elég hely a(z) '%s' lemezen."}},
    {10316, {"Connection open error.", "A kapcsolat megnyitása nem sikerült."}},
    {10317, {"Communication failed.", "A kommunikáció nem sikerült."}},
    {10318, {"Communication failed.", "A kommunikáció nem sikerült."}},
    {10319, {"Communication failed.", "A kommunikáció nem sikerült."}},
    {10320, {"Login disabled.", "A bejelentkezés le van tiltva."}},
    {10321, {"Read-only drive", "Csak olvasható lemez"}},
    {10401, {"Lock error", "Zárolási hiba"}},
    {10402, {"Unlock error", "Hiba a zárolás feloldásakor"}},
    {10403, {"Communication modul busy", "A kommunikációs modul foglalt"}},
    {10501, {"File corrupt", "A fájl sérült"}},
    {10502, {"Compress error (%s)", "Tömörítési hiba (%s)"}},
    {10503, {"Compress error (%s)", "Tömörítési hiba (%s)"}},
    {10504, {"Compress error (%s)", "Tömörítési hiba (%s)"}},
    {10505, {"Compress error (%s)", "Tömörítési hiba (%s)"}},
    {10506, {"Crypt error (%s)", "Titkosítási hiba (%s)"}},
    {10507, {"Can't create file %s.", "A(z) %s fájl nem hozható létre."}},
    {10508, {"Can't create directory %s.", "A(z) %s könyvtár nem hozható létre."}},
    {10509, {"File %s already exist.", "A(z) %s fájl már létezik."}},
    {10510, {"Directory %s already exist.", "A(z) %s könyvtár már létezik."}},
    {10511, {"File %s not exist.", "A(z) %s fájl nem létezik."}},
    {10512, {"Directory %s not exist.", "A(z) %s könyvtár nem létezik."}},
    {10513, {"Error writing file %s.", "Hiba a(z) %s fájl írásakor."}},
    {10601, {"Socket error", "Socket-hiba"}},
    {10602, {"SockOpt error", "SockOpt-hiba"}},
    {10603, {"Bind error", "Bind-hiba"}},
    {10604, {"Listen error", "Listen-hiba"}},
    {10605, {"Accept error", "Accept-hiba"}},
    {10606, {"Connect error", "Kapcsolódási hiba"}},
    {10607, {"Fcntl error", "Fcntl-hiba"}},
    {10608, {"Bad server address", "Hibás szervercím"}},
    {10609, {"Select error", "Select-hiba"}},
    {10610, {"Peer closed", "A másik fél bontotta a kapcsolatot"}},
    {10611, {"Interrupt", "Megszakítás"}},
    {10612, {"Timeout", "Időtúllépés"}},
    {10701, {"Bad HTTP header", "Hibás HTTP-fejléc"}},
    {10702, {"Bad SOAP envelope", "Hibás SOAP-boríték"}},
    {10801, {"No init", "Nincs inicializálva"}},
    {10802, {"Fork error", "Fork-hiba"}},
    {10803, {"Clone error", "Clone-hiba"}},
    {11001, {"Unrecognized message.", "Ismeretlen üzenet."}},
    {11002, {"Incomplete message.", "Hiányos üzenet."}},
    {11003,
     {"At least one attachment is missing from the message.",
      "Legalább egy melléklet hiányzik az üzenetből."}},
    {11004,
     {"At least one attachment is corrupted in the message.",
      "Az üzenet legalább egy melléklete sérült."}},
    {11101,
     {"You don't have right to execute this command.",
      "Nincs jogosultsága a parancs végrehajtásához."}},
    {11111, {"Undefined user ID.", "Ismeretlen felhasználói azonosító."}},
    {11112, {"Undefined vaulto ID.", "Ismeretlen széfazonosító."}},
    {11113, {"The user is suspended/banned.", "A felhasználó fel van függesztve/ki van tiltva."}},
    {11114, {"The vaulto is suspended.", "A széf fel van függesztve."}},
    {11115,
     {"The vaulto ID is already used in the stickVaulto system.",
      "A széfazonosító már foglalt a stickVaulto rendszerben."}},
    {11116,
     {"The user ID is already used in the stickVaulto system.",
      "A felhasználói azonosító már foglalt a stickVaulto rendszerben."}},
    {11120, {"Invalid password.", "Érvénytelen jelszó."}},
    {11121, {"Invalid vaulto key.", "Érvénytelen széfkulcs."}},
    {11122,
     {"The user doesn't have right to reach this vaulto's data.",
      "A felhasználónak nincs joga hozzáférni a széf adataihoz."}},
    {11201, {"Internal error.", "Belső hiba."}},
    {11202,
     {"Invalid sequential number in request message.", "Érvénytelen sorszám a kérésüzenetben."}},
    {11203,
     {"Invalid session-ID in request message.",
      "Érvénytelen munkamenet-azonosító a kérésüzenetben."}},
    {11441,
     {"The directory doesn't exist in this vaulto.", "A könyvtár nem létezik ebben a széfben."}},
    {11442, {"The pack doesn't exist in this vaulto.", "A csomag nem létezik ebben a széfben."}},
    {11443, {"The vaulto expired.", "A széf érvényessége lejárt."}},
    {11444, {"The vaulto quota is exceeded.", "A széf túllépte a kvótáját."}},
    {11445, {"Invalid destination directory.", "Érvénytelen célkönyvtár."}},
    {11460, {"Undefined store id", "Ismeretlen tárazonosító"}},
    {11461, {"Undefined container id", "Ismeretlen tárolóazonosító"}},
    {11462,
     {"The container can't be deleted because too few containers would make the vaulto unsafe.",
      "A tároló nem törölhető, mert ilyen kevés tárolóval a széf nem lenne biztonságos."}},
    {11500,
     {"You have logged in with an initial password. Please, set a new password!",
      "Kezdeti jelszóval jelentkezett be. Kérjük, adjon meg új jelszót!"}},

    // Messages of the interface.
    {16101,
     {"Are you sure you want to delete this pack?", "Biztosan törölni szeretné ezt a csomagot?"}},
    // After a drag out that ended as a move: the pack by its title.
    {27738,
     {"Are you sure you want to delete the pack \"%s\"?",
      "Biztosan törölni szeretné a(z) „%s” csomagot?"}},
    {16102,
     {"Are you sure you want to delete this directory and all data inside it?",
      "Biztosan törölni szeretné ezt a könyvtárat és a benne lévő összes adatot?"}},
    {16103, {"Can't create key-file %s.", "A(z) %s kulcsfájl nem hozható létre."}},
    {16104, {"A required file is missing.", "Hiányzik egy szükséges fájl."}},
    // At start, when another copy of the program holds the vault beside the program.
    {27741,
     {"Another copy of the program is already using the vault in this folder:\n%s\nClose that "
      "copy first, then start the program again.",
      "A program egy másik példánya már használja az ebben a mappában lévő széfet:\n%s\nElőbb "
      "zárja be azt a példányt, majd indítsa újra a programot."}},

    // Commands of the main window.
    {20201,
     {"New d&irectory\tCtrl+D\nCreate new directory\nNew directory",
      "Új könyvtá&r\tCtrl+D\nÚj könyvtár létrehozása\nÚj könyvtár"}},
    {20202,
     {"&New pack\tCtrl+N\nCreate new pack\nNew pack",
      "Ú&j csomag\tCtrl+N\nÚj csomag létrehozása\nÚj csomag"}},
    {20203,
     {"New &file\tCtrl+I\nCreate new file\nNew file",
      "Új &fájl\tCtrl+I\nÚj fájl létrehozása\nÚj fájl"}},
    {20204,
     {"New pass&word file\tCtrl+W\nCreate new password file\nNew password file",
      "Új jel&szófájl\tCtrl+W\nÚj jelszófájl létrehozása\nÚj jelszófájl"}},
    {20205, {"&Export\tCtrl+G\nExport\nExport", "&Exportálás\tCtrl+G\nExportálás\nExportálás"}},
    {20206,
     {"Pack &open\tCtrl+O\nPack/file open\nPack open",
      "&Csomag megnyitása\tCtrl+O\nCsomag/fájl megnyitása\nCsomag megnyitása"}},
    {20208, {"&Delete\tDel\nDelete\nDelete", "&Törlés\tDel\nTörlés\nTörlés"}},
    {20209, {"Rena&me\tCtrl+E\nRename\nRename", "Át&nevezés\tCtrl+E\nÁtnevezés\nÁtnevezés"}},
    {20210, {"Cu&t\tCtrl+X\nCut\nCut", "&Kivágás\tCtrl+X\nKivágás\nKivágás"}},
    {20211, {"&Paste\tCtrl+V\nPaste\nPaste", "&Beillesztés\tCtrl+V\nBeillesztés\nBeillesztés"}},
    {20212,
     {"&Login info\tCtrl+L\nLogin info\nLogin info",
      "&Bejelentkezési adatok\tCtrl+L\nBejelentkezési adatok\nBejelentkezési adatok"}},
    {20214, {"&Find\tCtrl+F\nFind\nFind", "Kere&sés\tCtrl+F\nKeresés\nKeresés"}},
    {20215,
     {"P&roperties\tCtrl+P\nProperties\nProperties",
      "T&ulajdonságok\tCtrl+P\nTulajdonságok\nTulajdonságok"}},
    {20216, {"&Copy\tCtrl+C\nCopy\nCopy", "&Másolás\tCtrl+C\nMásolás\nMásolás"}},
    {20217,
     {"Show C&lipboard\nShow content of Clipboard\nShow Clipboard",
      "&Vágólap megjelenítése\nA vágólap tartalmának megjelenítése\nVágólap megjelenítése"}},

    // Names of the languages, each in its own language.
    {26000, {"English", "Magyar"}},

    // Login, login history, language and about dialogs.
    {26200, {"Login", "Bejelentkezés"}},
    {26220, {"Language", "Nyelv"}},
    {26221, {"Password reminder", "Jelszóemlékeztető"}},
    {26222, {"Change language", "Nyelv módosítása"}},
    {26231, {"User login name is mandatory.", "A felhasználó bejelentkezési nevét meg kell adni."}},
    {26232, {"Login error.", "Bejelentkezési hiba."}},
    // Under the password while a lock after repeated wrong passwords lasts.
    {27740,
     {"Logging in is locked after repeated wrong passwords. You can log in again after %s.",
      "Az ismételt hibás jelszavak miatt a bejelentkezés zárolva van. %s után jelentkezhet be "
      "újra."}},
    {26233, {"User", "Felhasználó"}},
    {26234, {"Password", "Jelszó"}},
    {26235, {"Login", "Bejelentkezés"}},
    {26236, {"Cancel", "Mégse"}},
    {26237, {"OK", "OK"}},
    {26238, {"Vaulto", "Széf"}},
    {26244, {"Login info", "Bejelentkezési adatok"}},
    {26256, {"Date and time", "Dátum és idő"}},
    {26257, {"Time", "Idő"}},
    {26258, {"Login", "Bejelentkezés"}},
    {26259, {"Status", "Állapot"}},
    {26260, {"Login history", "Bejelentkezési előzmények"}},
    {26261, {"User", "Felhasználó"}},
    {26262, {"User's previous logins", "A felhasználó korábbi bejelentkezései"}},
    {26263, {"OK", "OK"}},
    {26290, {"About %s", "%s program névjegye"}},
    {26293, {"Website: ", "Weboldal: "}},
    {26294, {"E-mail: ", "E-mail: "}},

    // Stores and containers.
    {26801, {"Stores", "Tárak"}},
    {26803, {"Store", "Tár"}},
    {26804, {"Store ID", "Tárazonosító"}},
    {26805, {"Containers", "Tárolók"}},
    {26806, {"Container", "Tároló"}},
    {26807, {"Path", "Elérési út"}},
    {26810, {"Primary", "Elsődleges"}},
    {26812, {"Created on", "Létrehozva"}},
    {26814, {"Store size", "Tárméret"}},
    {26816, {"Used space", "Foglalt hely"}},
    {26819, {"Add container", "Tároló hozzáadása"}},
    {26820, {"Remove container", "Tároló eltávolítása"}},
    {26821, {"Set as primary", "Beállítás elsődlegesként"}},
    {26822, {"Check store", "Tár ellenőrzése"}},
    {26823, {"Status", "Állapot"}},
    {26825, {"Available", "Elérhető"}},
    {26832, {"Not available", "Nem érhető el"}},
    {26836, {"Select a folder for the new container.", "Válasszon mappát az új tárolóhoz."}},
    {26850, {"The container %s has been added to the store.", "A(z) %s tároló bekerült a tárba."}},
    {26851,
     {"The container %s has been removed from the store.", "A(z) %s tároló kikerült a tárból."}},
    {26852,
     {"Are you sure you want to remove the container %s from the store?",
      "Biztosan el szeretné távolítani a(z) %s tárolót a tárból?"}},
    {26853,
     {"The folder %s is already a container of the store.",
      "A(z) %s mappa már a tár egyik tárolója."}},
    {26854,
     {"The folder %s is not empty. Please, choose an empty folder!",
      "A(z) %s mappa nem üres. Kérjük, válasszon üres mappát!"}},
    {26855,
     {"Copying the files of the store into the new container...",
      "A tár fájljainak másolása az új tárolóba..."}},
    {26856,
     {"The check of the store has finished without errors.",
      "A tár ellenőrzése hiba nélkül befejeződött."}},
    {26857,
     {"The check of the store has found and repaired %d damaged or missing file(s).",
      "A tár ellenőrzése %d sérült vagy hiányzó fájlt talált és javított ki."}},
    {26858, {"Checking the store...", "A tár ellenőrzése folyamatban..."}},
    {26859,
     {"The primary container can't be removed.", "Az elsődleges tároló nem távolítható el."}},
    {26860,
     {"The container %s is now the primary container.",
      "Mostantól a(z) %s tároló az elsődleges tároló."}},
    {26861, {"Store %s", "%s tár"}},
    {26862, {"Container %s", "%s tároló"}},
    {26865, {"Free space", "Szabad hely"}},
    {26866, {"Number of packs", "Csomagok száma"}},
    {26867, {"Last check", "Utolsó ellenőrzés"}},
    {26868,
     {"The application is not able to use the folder %s. Please, choose another folder!",
      "Az alkalmazás nem tudja használni a(z) %s mappát. Kérjük, válasszon másik mappát!"}},
    {26870,
     {"The store has no container that can be written. Please, add a new container!",
      "A tárnak nincs írható tárolója. Kérjük, adjon hozzá új tárolót!"}},

    // New pack dialog.
    {26900, {"Create pack", "Csomag létrehozása"}},
    {26901, {"Title of pack", "A csomag címe"}},
    {26902, {"Content of pack", "A csomag tartalma"}},
    {26906, {"Delete", "Törlés"}},
    {26907, {"Add directory", "Könyvtár hozzáadása"}},
    {26908, {"Add file", "Fájl hozzáadása"}},
    {26909,
     {"Number of files: %u, Total size: %s bytes", "Fájlok száma: %u, teljes méret: %s bájt"}},
    {26910,
     {"Pack is too big. Size of pack cannot exceed 2 GB.",
      "A csomag túl nagy. A csomag mérete nem haladhatja meg a 2 GB-ot."}},
    {26911, {"Select a folder.", "Válasszon egy mappát."}},
    {26912, {"Name", "Név"}},
    {26913, {"Size", "Méret"}},
    {26914, {"Last modified", "Utolsó módosítás"}},
    {26915,
     {"Select a folder to unpack the files to.",
      "Válassza ki a mappát, amelybe a fájlokat ki szeretné csomagolni."}},
    {26916,
     {"Compressing method to use on the selected files:",
      "A kiválasztott fájlokra alkalmazott tömörítési módszer:"}},
    // Sources a pack cannot hold: a member's size field is 32-bit.
    {26918,
     {"The file %s is too big. A file in a pack cannot exceed 4 GB.",
      "A(z) %s fájl túl nagy. Egy csomagban lévő fájl mérete nem haladhatja meg a 4 GB-ot."}},
    {26919,
     {"The folder %s holds a file over 4 GB. A file in a pack cannot exceed 4 GB.",
      "A(z) %s mappában 4 GB-nál nagyobb fájl van. Egy csomagban lévő fájl mérete nem "
      "haladhatja meg a 4 GB-ot."}},
    // Names a pack cannot hold: the file helpers address no path holding these characters.
    {27730,
     {"These files cannot go into a pack, as their names hold a character a pack cannot keep "
      "(\" * : < > ? \\ | or a control character such as a tab or a line break):\n\n%s\n\n"
      "They were left out, and so was every folder that holds one. Rename them and try again.",
      "Ezek a fájlok nem kerülhetnek csomagba, mert a nevükben olyan karakter van, amelyet a "
      "csomag nem tud megőrizni (\" * : < > ? \\ | vagy vezérlőkarakter, például tabulátor vagy "
      "sortörés):\n\n%s\n\nEzek kimaradtak, és kimaradt minden mappa is, amelyben ilyen van. "
      "Nevezze át őket, és próbálja újra."}},
    {27731, {"… and %d more", "… és még %d"}},
    // Titles: "/" separates the folders of a pack's path with names.
    {27732,
     {"A title cannot hold the character /, as it separates the folders of a path. Choose "
      "another title.",
      "A cím nem tartalmazhatja a / karaktert, mert az egy elérési út mappáit választja el. "
      "Válasszon másik címet."}},
    // What a pack has no place for: it keeps files, and folders only as the paths of files.
    {27733,
     {"A pack keeps only files and the folders that hold them. These were left out:\n\n%s",
      "A csomag csak fájlokat és az őket tartalmazó mappákat őrzi meg. Ezek kimaradtak:\n\n%s"}},
    {27734, {"link to a folder, not followed", "mappára mutató hivatkozás, nem követve"}},
    {27735, {"link that points nowhere", "sehová sem mutató hivatkozás"}},
    {27736, {"empty folder", "üres mappa"}},
    {27737, {"special file", "különleges fájl"}},

    // Menus, buttons and command texts of the main window.
    {27000, {"OK", "OK"}},
    {27001, {"Cancel", "Mégse"}},
    {27002, {"&File", "&Fájl"}},
    {27003, {"&Actions", "&Műveletek"}},
    {27004, {"&Actions", "&Műveletek"}},
    {27005, {"Ad&ministration", "&Adminisztráció"}},
    {27006, {"&View", "&Nézet"}},
    {27007, {"&Help", "&Súgó"}},
    {27008, {"&Options", "&Beállítások"}},
    {27009, {"Color &themes", "Szín&témák"}},
    {27010, {"Tool&bars", "&Eszköztárak"}},
    {27011,
     {"&Change password\tCtrl+K\nChange user's login password\nChange password",
      "&Jelszó módosítása\tCtrl+K\nA felhasználó bejelentkezési jelszavának módosítása\n"
      "Jelszó módosítása"}},
    {27012,
     {"&Menubar\nShow or hide the menubar\nToggle menubar",
      "&Menüsor\nA menüsor megjelenítése vagy elrejtése\nMenüsor be/ki"}},
    {27013,
     {"Luna &Blue\nChange color theme to Luna Blue\nChange color theme",
      "Luna &kék\nSzíntéma váltása: Luna kék\nSzíntéma váltása"}},
    {27014,
     {"Luna &Silver\nChange color theme to Luna Silver\nChange color theme",
      "Luna &ezüst\nSzíntéma váltása: Luna ezüst\nSzíntéma váltása"}},
    {27015,
     {"&Visual Studio 2005\nChange color theme to Visual Studio 2005\nChange color theme",
      "&Visual Studio 2005\nSzíntéma váltása: Visual Studio 2005\nSzíntéma váltása"}},
    {27016,
     {"&Change language\nChange language\nChange language",
      "&Nyelv módosítása\nNyelv módosítása\nNyelv módosítása"}},
    {27017,
     {"&Settings\nChange your default settings\nChange settings",
      "&Alapbeállítások\nAz alapértelmezett beállítások módosítása\nBeállítások módosítása"}},
    {27018,
     {"&Customize\nCustomize your toolbars\nCustomize",
      "&Testreszabás\nAz eszköztárak testreszabása\nTestreszabás"}},
    {27019,
     {"&Search\nOpen Help at Search\nHelp - Search",
      "Keresés a &súgóban\nA súgó megnyitása a keresésnél\nSúgó - Keresés"}},
    {27041, {"&Yes", "&Igen"}},
    {27042, {"&No", "&Nem"}},

    // Pack details, properties and rights.
    {27241, {"Pack details", "A csomag részletei"}},
    {27245, {"Name", "Név"}},
    {27246, {"Size", "Méret"}},
    {27247, {"Date", "Dátum"}},
    {27248,
     {"%d file(s) in %d folder(s). Total size of file(s) %.1f MB, size of pack %.1f MB.",
      "%d fájl %d mappában. A fájlok teljes mérete %.1f MB, a csomag mérete %.1f MB."}},
    {27249, {"Folder", "Mappa"}},
    {27250, {"&Export\nExport\nExport", "&Exportálás\nExportálás\nExportálás"}},
    {27251,
     {"&Select all\nSelect all files\nSelect all",
      "Az összes &kijelölése\nAz összes fájl kijelölése\nAz összes kijelölése"}},
    {27252, {"&Close\nClose window\nClose", "&Bezárás\nAz ablak bezárása\nBezárás"}},
    {27253, {"&View file\nView file\nView", "Fájl &megtekintése\nFájl megtekintése\nMegtekintés"}},
    {27260, {"Properties '%s'", "'%s' tulajdonságai"}},
    {27261, {"Rights", "Jogosultságok"}},
    {27262, {"User", "Felhasználó"}},
    {27264, {"Right", "Jogosultság"}},
    {27265, {"No access", "Nincs hozzáférés"}},
    {27266, {"Read", "Olvasás"}},
    {27267, {"Read and write", "Olvasás és írás"}},
    {27268, {"Inherited", "Örökölt"}},
    {27270, {"Add user", "Felhasználó hozzáadása"}},
    {27273, {"Remove user", "Felhasználó eltávolítása"}},
    {27274,
     {"Rights of the users on this pack and everything below it",
      "A felhasználók jogosultságai erre a csomagra és minden alatta lévő elemre"}},
    {27275, {"Properties", "Tulajdonságok"}},
    {27276, {"Date of creation", "Létrehozás dátuma"}},
    {27277, {"Owner", "Tulajdonos"}},
    {27278, {"File count", "Fájlok száma"}},
    {27279, {"Total size of files", "A fájlok teljes mérete"}},
    {27280, {"Size of pack", "A csomag mérete"}},
    {27281, {"Compression rate", "Tömörítési arány"}},
    {27288, {"Title", "Cím"}},
    {27289, {"Path", "Elérési út"}},
    {27290, {"Type", "Típus"}},
    {27291, {"Pack", "Csomag"}},
    {27292, {"Directory", "Könyvtár"}},
    {27293, {"Pack ID", "Csomagazonosító"}},
    {27294, {"%%", "%%"}},
    {27295, {"B", "B"}},
    {27296, {"B", "B"}},
    {27298, {"General", "Általános"}},
    {27302, {"Name", "Név"}},
    {27303, {"Size", "Méret"}},
    {27304, {"Date", "Dátum"}},
    {27305, {"Owner", "Tulajdonos"}},
    {27310, {"%d Pack(s), Total size %.1f MB", "%d csomag, teljes méret: %.1f MB"}},
    {27311, {"New directory", "Új könyvtár"}},

    // First start and the agreement dialog.
    {27350, {"Initial settings", "Kezdeti beállítások"}},
    {27351, {"Name", "Név"}},
    {27353, {"Login name", "Bejelentkezési név"}},
    {27355, {"Login password", "Bejelentkezési jelszó"}},
    {27357, {"Confirm password", "Jelszó megerősítése"}},
    {27359, {"Container folder", "Tárolómappa"}},
    {27360, {"Holder", "Birtokos"}},
    {27362, {"First user", "Első felhasználó"}},
    {27363, {"The passwords do not match.", "A két jelszó nem egyezik."}},
    {27365, {"Password reminder (optional)", "Jelszóemlékeztető (nem kötelező)"}},
    {27366, {"Password reminder", "Jelszóemlékeztető"}},
    {27367, {"Login name is mandatory.", "A bejelentkezési nevet meg kell adni."}},
    {27368, {"Name is mandatory.", "A nevet meg kell adni."}},
    {27369, {"Password is mandatory.", "A jelszót meg kell adni."}},
    {27370, {"Creating the stickVaulto store...", "A stickVaulto tár létrehozása..."}},
    {27371, {"The stickVaulto store has been created.", "A stickVaulto tár elkészült."}},
    {27372,
     {"The initial settings could not be saved.", "A kezdeti beállításokat nem sikerült menteni."}},
    {27373,
     {"Please, give your name, then the login name and the password of the first user. Remember "
      "the password well: without it the data in the vaulto can't be reached!",
      "Kérjük, adja meg a nevét, majd az első felhasználó bejelentkezési nevét és jelszavát. "
      "Jól jegyezze meg a jelszót: nélküle a széfben tárolt adatok nem érhetők el!"}},
    {27374, {"Welcome to stickVaulto!", "Üdvözli a stickVaulto!"}},
    {27375,
     {"Your files will be stored in the folder %s.",
      "A program a fájlokat a(z) %s mappában tárolja."}},
    {27376, {"Please wait...", "Kérjük, várjon..."}},
    {27377,
     {"The folder %s is not available. Please, choose what you want to do: exit the application, "
      "try again to reach the folder, or permanently ignore this container (remove it from the "
      "store)!",
      "A(z) %s mappa nem érhető el. Kérjük, válassza ki, mit szeretne tenni: kilép az "
      "alkalmazásból, újra megpróbálja elérni a mappát, vagy véglegesen figyelmen kívül hagyja "
      "ezt a tárolót (eltávolítja a tárból)!"}},
    {27378,
     {"Are you sure you want to remove the folder %s from the stickVaulto store?",
      "Biztosan el szeretné távolítani a(z) %s mappát a stickVaulto tárból?"}},
    {27379,
     {"There's no available container in the stickVaulto store. The application can't operate "
      "without one.",
      "A stickVaulto tárban nincs elérhető tároló. Az alkalmazás tároló nélkül nem tud "
      "működni."}},
    {27380, {"Licence Agreement", "Licencszerződés"}},
    {27381,
     {"Please, read the following licence agreement carefully. To use stickVaulto you have to "
      "accept it.",
      "Kérjük, figyelmesen olvassa el az alábbi licencszerződést. A stickVaulto használatához el "
      "kell fogadnia."}},
    {27382,
     {"stickVaulto licence agreement\r\n\r\n"
      "1. The program is provided \"as is\", without warranty of any kind, express or implied. "
      "The authors are not liable for any damage or loss of data arising from its use.\r\n\r\n"
      "2. You may use the program on any number of your own computers. You may not sell it, and "
      "you may not distribute modified copies of it under its name.\r\n\r\n"
      "3. Your packs are encrypted with a key that only your password opens. Keep your password "
      "and a copy of your store safe: data behind a forgotten password can't be recovered by "
      "anyone.\r\n\r\n"
      "By clicking \"I agree\" you accept these terms.",
      "A stickVaulto licencszerződése\r\n\r\n"
      "1. A programot a készítők „jelen állapotában” adják át, mindennemű kifejezett vagy "
      "hallgatólagos jótállás nélkül. A készítők nem felelnek a használatából eredő károkért vagy "
      "adatvesztésért.\r\n\r\n"
      "2. A programot bármennyi saját számítógépén használhatja. Nem adhatja el, és módosított "
      "példányait nem terjesztheti a nevén.\r\n\r\n"
      "3. A csomagjait olyan kulcs titkosítja, amelyhez csak a jelszava ad hozzáférést. Őrizze "
      "biztonságban a jelszavát és a tár egy másolatát: az elfelejtett jelszó mögötti adatokat "
      "senki sem tudja visszaállítani.\r\n\r\n"
      "Az „Elfogadom” gombra kattintva elfogadja ezeket a feltételeket."}},
    {27383, {"Language", "Nyelv"}},
    {27384, {"I agree", "Elfogadom"}},
    {27385, {"I do not agree", "Nem fogadom el"}},
    {27386,
     {"The stored file %s is damaged: no container of the store holds a copy that can be used.",
      "A(z) %s tárolt fájl sérült: a tár egyik tárolójában sincs használható másolata."}},
    {27387,
     {"The copies of the stored file %s differ and nothing tells which one is right: the primary "
      "container's copy is used, the others are left as they are.",
      "A(z) %s tárolt fájl másolatai eltérnek, és semmi sem dönti el, melyik a helyes: az "
      "elsődleges tároló másolata kerül használatra, a többi változatlan marad."}},

    // The cause of a failed change, shown below "Operation failed".
    {27391,
     {"The drive is full: the store needs %s MB more. Make room on the drive, for example by "
      "deleting packs you no longer need, and try again.",
      "A lemez megtelt: a tárnak még %s MB helyre van szüksége. Szabadítson fel helyet a "
      "lemezen, például a már nem szükséges csomagok törlésével, majd próbálja újra."}},
    {27392,
     {"The drive is full. Make room on the drive, for example by deleting packs you no longer "
      "need, and try again.",
      "A lemez megtelt. Szabadítson fel helyet a lemezen, például a már nem szükséges csomagok "
      "törlésével, majd próbálja újra."}},
    {27393,
     {"The drive is read-only. Make it writable (check its write-protect switch) and try again.",
      "A lemez csak olvasható. Tegye írhatóvá (ellenőrizze az írásvédelmi kapcsolóját), majd "
      "próbálja újra."}},
    {27394,
     {"The pack \"%s\" is damaged and no good copy of it exists.",
      "A(z) \"%s\" csomag sérült, és nincs belőle ép másolat."}},

    // Password dialogs and the password record.
    {27401, {"Password record", "Jelszóbejegyzés"}},
    {27402, {"New password record", "Új jelszóbejegyzés"}},
    {27403,
     {"The password of this record has expired.", "Ennek a bejegyzésnek a jelszava lejárt."}},
    {27405,
     {"The password of this record expires on %s.",
      "Ennek a bejegyzésnek a jelszava ekkor jár le: %s."}},
    {27411, {"New password", "Új jelszó"}},
    {27413, {"Confirm new password", "Új jelszó megerősítése"}},
    {27415, {"Modify password", "Jelszó módosítása"}},
    {27416,
     {"Type your old password, then your new password twice. ",
      "Írja be a régi jelszavát, majd kétszer az újat. "}},
    {27417, {"Old password", "Régi jelszó"}},
    {27418, {"Password reminder", "Jelszóemlékeztető"}},
    {27419, {"Password reminder", "Jelszóemlékeztető"}},
    {27420,
     {"The password reminder helps you to recall your password. Never write the password itself "
      "here!",
      "A jelszóemlékeztető segít felidézni a jelszavát. Magát a jelszót soha ne írja ide!"}},
    {27421, {"Reminder", "Emlékeztető"}},
    {27423, {"Your new password entries do not match.", "Az új jelszó két beírása nem egyezik."}},
    {27424,
     {"Your password has to be at least %d characters long.",
      "A jelszónak legalább %d karakter hosszúnak kell lennie."}},
    {27430, {"Content of password-file", "A jelszófájl tartalma"}},
    {27431, {"Title", "Cím"}},
    {27433, {"Username", "Felhasználónév"}},
    {27435, {"Password", "Jelszó"}},
    {27437, {"Passphrase", "Jelmondat"}},
    {27439, {"Expiry date", "Lejárati dátum"}},
    {27441, {"Notes", "Megjegyzések"}},
    {27443,
     {"To check your password or passphrase, click on the field and press the Ctrl key!",
      "A jelszó vagy a jelmondat ellenőrzéséhez kattintson a mezőre, és nyomja le a Ctrl "
      "billentyűt!"}},
    {27445, {"Title is mandatory.", "A címet meg kell adni."}},
    {27446,
     {"Either password or passphrase has to be set.", "Jelszót vagy jelmondatot meg kell adni."}},

    // Search.
    {27460, {"Search", "Keresés"}},
    {27461, {"Search for", "Keresett szöveg"}},
    {27463, {"Match case", "Kis- és nagybetűk megkülönböztetése"}},
    {27464, {"Start search", "Keresés indítása"}},
    {27465, {"Search results", "Találatok"}},
    {27467, {"Go to", "Ugrás"}},
    {27468, {"Path of pack", "A csomag útvonala"}},
    {27469, {"Name of pack", "A csomag neve"}},
    {27470, {"Path of file", "A fájl útvonala"}},
    {27471, {"Name of file", "A fájl neve"}},
    {27472,
     {"Search is complete. There are no results to display",
      "A keresés befejeződött. Nincs megjeleníthető találat"}},

    // Settings and compression methods.
    {27501, {"Compression", "Tömörítés"}},
    {27502, {"Default compression method", "Alapértelmezett tömörítési módszer"}},
    {27510, {"Settings", "Beállítások"}},
    {27601, {"Don't compress", "Nincs tömörítés"}},
    {27602, {"Standard compress", "Normál tömörítés"}},
    {27603, {"Lempel-Ziv compress", "Lempel-Ziv tömörítés"}},
    {27604, {"Fast compress", "Gyors tömörítés"}},

    // Toolbar customisation.
    {27651, {"Toolbars", "Eszköztárak"}},
    {27653, {"Available commands", "Elérhető parancsok"}},
    {27657, {"Up", "Fel"}},
    {27658, {"Down", "Le"}},
    {27659, {"Current selection", "Jelenlegi összeállítás"}},
    {27662, {"New", "Új"}},
    {27663, {"Delete", "Törlés"}},
    {27664, {"Default", "Alapértelmezés"}},
    {27665, {"Image only", "Csak kép"}},
    {27667, {"Image and text", "Kép és szöveg"}},
    {27670, {"Customize", "Testreszabás"}},
    {27671, {"--Separator--", "--Elválasztó--"}},
    {27680,
     {"&Toolbar\nShow or hide the Toolbar\nToggle Toolbar",
      "&Eszköztár\nAz Eszköztár megjelenítése vagy elrejtése\nEszköztár be/ki"}},
    {27681,
     {"Toolbar&1\nShow or hide the Toolbar1\nToggle Toolbar1",
      "Eszköztár&1\nAz Eszköztár1 megjelenítése vagy elrejtése\nEszköztár1 be/ki"}},
    {27682,
     {"Toolbar&2\nShow or hide the Toolbar2\nToggle Toolbar2",
      "Eszköztár&2\nAz Eszköztár2 megjelenítése vagy elrejtése\nEszköztár2 be/ki"}},
    {27683,
     {"Toolbar&3\nShow or hide the Toolbar3\nToggle Toolbar3",
      "Eszköztár&3\nAz Eszköztár3 megjelenítése vagy elrejtése\nEszköztár3 be/ki"}},

    // Program choice and clipboard.
    {27701, {"Choose program", "Program kiválasztása"}},
    {27702,
     {"Your system doesn't have any program associated with this file extension.",
      "A rendszerében nincs ehhez a fájlkiterjesztéshez társított program."}},
    {27704, {"Add", "Hozzáadás"}},
    {27705, {"Remove", "Eltávolítás"}},
    {27706, {"Edit", "Szerkesztés"}},
    {27707,
     {"Choose a program from the list above.\r\nYou can add or remove programs from the list and "
      "you can edit the command line associated with the selected program.",
      "Válasszon programot a fenti listából.\r\nA listához programokat adhat hozzá, "
      "eltávolíthatja őket, és szerkesztheti a kiválasztott programhoz tartozó parancssort."}},
    {27708, {"Edit command line", "Parancssor szerkesztése"}},
    // Asked when a viewer ended at once and the file looks unchanged: many programs pass the
    // file to a copy that is already running, and the work folder must not vanish under it.
    {27710,
     {"The program that opened %s has already ended, but it may still be showing the file.\n"
      "Have you finished with the file? Answer Yes after you have saved and closed it; changes "
      "are then written back to the pack. Answer No to keep working on it: every change you "
      "save is written back to the pack, at the latest when you end stickVaulto.",
      "A(z) %s fájlt megnyitó program már befejeződött, de lehet, hogy még mutatja a fájlt.\n"
      "Befejezte a munkát a fájllal? Válaszoljon Igennel, miután mentette és bezárta; a "
      "változások ekkor visszakerülnek a csomagba. Nem válasz esetén tovább dolgozhat rajta: "
      "minden mentett változás visszakerül a csomagba, legkésőbb a stickVaulto bezárásakor."}},
    // Asked when the program ends and a file still being edited could not be written back (the
    // pack was deleted meanwhile, the vault is full): the edit exists nowhere else.
    {27711,
     {"The changes to %s could not be stored in its pack.\n"
      "Discard the changed file? Answer No to keep stickVaulto running, so that you can save "
      "the file elsewhere. It is here:\n%s",
      "A(z) %s fájl változásait nem sikerült a csomagjába menteni.\n"
      "Elveti a módosított fájlt? Nem válasz esetén a stickVaulto tovább fut, így a fájlt "
      "máshová mentheti. A fájl helye:\n%s"}},
    // Asked when the pack details window closes and the files changed in it could not be
    // written back: they exist only in the work folder named.
    {27712,
     {"The changes to the files of %s could not be stored in the pack.\n"
      "Discard them? Answer No to keep this window open, so that you can try again or save the "
      "files elsewhere. They are here:\n%s",
      "A(z) %s fájljainak változásait nem sikerült a csomagba menteni.\n"
      "Elveti őket? Nem válasz esetén ez az ablak nyitva marad, így újra megpróbálhatja, vagy "
      "máshová mentheti a fájlokat. A fájlok helye:\n%s"}},
    // Asked after the login about files that a run of the program which ended abnormally (a
    // crash, a kill) left changed and not stored.
    {27713,
     {"stickVaulto ended before the changes to these files of the pack %s were stored:\n%s\n"
      "Store them in the pack, save them to a folder, keep them for later, or discard them? "
      "Later asks again at the next login.",
      "A stickVaulto befejeződött, mielőtt a(z) %s csomag alábbi fájljainak változásait "
      "tárolta volna:\n%s\nTárolja őket a csomagban, menti őket egy mappába, megtartja őket "
      "későbbre, vagy elveti őket? A Később a következő bejelentkezéskor újra rákérdez."}},
    {27714, {"The pack no longer exists in the vault.", "A csomag már nem létezik a széfben."}},
    {27715, {"Store in the pack", "Tárolás a csomagban"}},
    {27716, {"Save to a folder...", "Mentés mappába..."}},
    {27717, {"Discard", "Elvetés"}},
    {27718, {"Later", "Később"}},
    // In the status bar of the greyed main window while a program shows a file of a pack.
    {27719,
     {"Waiting for the program showing %s to end.",
      "Várakozás a(z) %s fájlt megjelenítő program befejeződésére."}},
    // When a changed file could not be written back into its pack.
    {27720,
     {"The changes to %s could not be stored in its pack: %s\nThe changed file is kept and "
      "stored at its next change, or when you end stickVaulto.",
      "A(z) %s változásait nem sikerült a csomagjába menteni: %s\nA módosított fájl "
      "megmarad, és a következő változásakor vagy a stickVaulto bezárásakor kerül tárolásra."}},
    // Asked whenever a work folder's use ends and it holds files of the user's own (a copy an
    // editor saved under a new name): they are never deleted without a word.
    {27721,
     {"These files in the work folder of the pack %s are not in the pack:\n%s\nAdd them to the "
      "pack, save them to a folder, keep them for later, or discard them? Later keeps them in the "
      "work folder and asks again at the next login.",
      "Ezek a fájlok a(z) %s csomag munkamappájában vannak, de a csomagban nincsenek:\n%s\n"
      "Hozzáadja őket a csomaghoz, menti őket egy mappába, megtartja őket későbbre, vagy elveti "
      "őket? A Később a munkamappában hagyja őket, és a következő bejelentkezéskor újra "
      "rákérdez."}},
    {27722,
     {"These files in the work folder of the pack %s are not in the pack:\n%s\nSave them to a "
      "folder, keep them for later, or discard them? Later keeps them in the work folder and "
      "asks again at the next login.",
      "Ezek a fájlok a(z) %s csomag munkamappájában vannak, de a csomagban nincsenek:\n%s\n"
      "Menti őket egy mappába, megtartja őket későbbre, vagy elveti őket? A Később a "
      "munkamappában hagyja őket, és a következő bejelentkezéskor újra rákérdez."}},
    {27723,
     {"A pack of a single file takes no other files.",
      "Az egyetlen fájlból álló csomagba nem kerülhet más fájl."}},
    // What a Save to a folder of files from a work folder did.
    {27724,
     {"These files were saved in the folder %s:\n%s",
      "Ezek a fájlok a(z) %s mappába kerültek:\n%s"}},
    {27725,
     {"These files were not saved in the folder %s, so they stay in the work folder:\n%s",
      "Ezek a fájlok nem kerültek a(z) %s mappába, ezért a munkamappában maradnak:\n%s"}},
    {27726,
     {"The pack was changed on %s, after it was opened: adding them stores the pack as the work "
      "folder holds it, which replaces that newer content.",
      "A csomag %s időpontban megváltozott, miután megnyitotta: ha hozzáadja őket, a csomag a "
      "munkamappa szerinti tartalommal kerül tárolásra, ami felülírja ezt az újabb tartalmat."}},
    // The edits of a work folder and the pack they go back into.
    {27975,
     {"The pack %s was changed on %s, after these files were taken from it:\n%s\nStoring them "
      "replaces that newer content. Store them anyway, save them to a folder, keep them for "
      "later, or discard them?",
      "A(z) %s csomag %s időpontban megváltozott, miután ezeket a fájlokat kivette belőle:\n%s\n"
      "Ha tárolja őket, azok felülírják ezt az újabb tartalmat. Mégis tárolja őket, menti őket "
      "egy mappába, megtartja őket későbbre, vagy elveti őket?"}},
    {27976,
     {"The pack %s no longer exists in the vault, so the changes to these files cannot be stored "
      "in it:\n%s\nSave them to a folder, keep them for later, or discard them?",
      "A(z) %s csomag már nem létezik a széfben, így ezeknek a fájloknak a változásait nem lehet "
      "benne tárolni:\n%s\nMenti őket egy mappába, megtartja őket későbbre, vagy elveti őket?"}},
    {27977,
     {"Discard the changes to these files for good?\n%s",
      "Véglegesen elveti ezeknek a fájloknak a változásait?\n%s"}},
    {27979,
     {"These were not stored in the pack %s, as they are links or special files:\n%s",
      "Ezek nem kerültek a(z) %s csomagba, mert hivatkozások vagy különleges fájlok:\n%s"}},
    {27980,
     {"The record of the work folder %s is damaged, so its files cannot be stored in their "
      "pack:\n%s\nSave them to a folder, keep them for later, or discard them? Later asks again "
      "at the next login.",
      "A(z) %s munkamappa nyilvántartása sérült, így a fájljai nem tárolhatók a csomagjukban:\n"
      "%s\nMenti őket egy mappába, megtartja őket későbbre, vagy elveti őket? A Később a "
      "következő bejelentkezéskor újra rákérdez."}},
    {27981,
     {"The pack was changed on %s, after these files were taken from it: storing them replaces "
      "that newer content.",
      "A csomag %s időpontban megváltozott, miután ezeket a fájlokat kivette belőle: ha tárolja "
      "őket, azok felülírják ezt az újabb tartalmat."}},
    {27750, {"Clipboard", "Vágólap"}},
    {27752,
     {"No appropriate format is available on Clipboard.",
      "A vágólapon nincs megfelelő formátumú adat."}},

    // Help pages and the about box's links when no program can open them.
    {27760,
     {"No web browser could be started. Please open %s yourself.",
      "Nem sikerült webböngészőt indítani. Kérjük, nyissa meg saját maga a következőt: %s"}},
    {27761,
     {"No e-mail program could be started. Please write to %s.",
      "Nem sikerült levelezőprogramot indítani. Kérjük, írjon a következő címre: %s"}},

    // OK and Cancel of the dialogs; the first rows of these ids come earlier.
    {27000, {"OK", "OK"}},
    {27001, {"Cancel", "Mégse"}},

    // Overwrite question and progress.
    {27900, {"Confirm file replace", "Fájlcsere megerősítése"}},
    {27901,
     {"The file\n\"%s\"\nalready exist. Overwrite?", "A fájl\n\"%s\"\nmár létezik. Felülírja?"}},
    {27902, {"&Yes", "&Igen"}},
    {27903, {"Yes to &all", "Igen, &mindre"}},
    {27904, {"&No", "&Nem"}},
    {27921, {"Packing", "Csomagolás"}},
    {27922, {"Unpacking", "Kicsomagolás"}},
    {27930, {"1. Compressing", "1. Tömörítés"}},
    {27931, {"2. Encrypting", "2. Titkosítás"}},
    {27932, {"3. Uploading to vaulto", "3. Feltöltés a széfbe"}},
    {27933, {"1. Downloading from vaulto", "1. Letöltés a széfből"}},
    {27934, {"2. Decrypting", "2. Visszafejtés"}},
    {27935, {"3. Decompressing", "3. Kitömörítés"}},
    {27936, {"Estimated time left %d sec.", "Becsült hátralévő idő: %d mp."}},
    {27937, {"Estimated time left %d min %d sec.", "Becsült hátralévő idő: %d perc %d mp."}},
    {27938, {"Compressing has finished.", "A tömörítés befejeződött."}},
    {27939, {"Encrypting has finished.", "A titkosítás befejeződött."}},
    {27940, {"Uploading has finished.", "A feltöltés befejeződött."}},
    {27941, {"Downloading has finished.", "A letöltés befejeződött."}},
    {27942, {"Decrypting has finished.", "A visszafejtés befejeződött."}},
    {27943, {"Decompressing has finished.", "A kitömörítés befejeződött."}},
    {27945, {"Cancelling, please wait...", "Megszakítás, kérjük, várjon..."}},

    // A container that is no longer the store's: its drive gone, its mark missing or damaged.
    {27950, {"Container gone", "A tároló eltűnt"}},
    {27951,
     {"The drive or folder %s is no longer there: it was removed or is not the store's any more. "
      "Nothing was written. Put the drive back, then exit stickVaulto and start it again.",
      "A(z) %s meghajtó vagy mappa már nincs meg: eltávolították, vagy már nem a táré. Semmi sem "
      "íródott ki. Helyezze vissza a meghajtót, majd lépjen ki a stickVaultóból, és indítsa "
      "újra."}},
    {27952,
     {"A drive or folder of the store is no longer there. Nothing was written. Put the drive "
      "back, then exit stickVaulto and start it again.",
      "A tár egyik meghajtója vagy mappája már nincs meg. Semmi sem íródott ki. Helyezze vissza "
      "a meghajtót, majd lépjen ki a stickVaultóból, és indítsa újra."}},
    {27953,
     {"The folder %s is not available: its container mark is damaged, so it can't be told "
      "whether it is this store's container. Please, choose what you want to do: exit the "
      "application, try again to reach the folder, or permanently ignore this container (remove "
      "it from the store)!",
      "A(z) %s mappa nem érhető el: a tárolójelölése sérült, így nem dönthető el, hogy e tár "
      "tárolója-e. Kérjük, válassza ki, mit szeretne tenni: kilép az alkalmazásból, újra "
      "megpróbálja elérni a mappát, vagy véglegesen figyelmen kívül hagyja ezt a tárolót "
      "(eltávolítja a tárból)!"}},
    {27954,
     {"The folder %s is not available: it holds a container of another store or another "
      "container of this store. Please, choose what you want to do: exit the application, try "
      "again to reach the folder, or permanently ignore this container (remove it from the "
      "store)!",
      "A(z) %s mappa nem érhető el: egy másik tár tárolóját vagy e tár egy másik tárolóját "
      "tartalmazza. Kérjük, válassza ki, mit szeretne tenni: kilép az alkalmazásból, újra "
      "megpróbálja elérni a mappát, vagy véglegesen figyelmen kívül hagyja ezt a tárolót "
      "(eltávolítja a tárból)!"}},
    // A change whose drive went away after its record was on it: it may have been stored.
    {27955, {"Change not finished", "A változtatás nem fejeződött be"}},
    {27956,
     {"The drive or folder %s went away while the change was being stored. The change may have "
      "been stored all the same: stickVaulto settles it at its next start with the drive in "
      "place. Put the drive back, then exit stickVaulto and start it again, and see whether the "
      "change is there before you make it again.",
      "A(z) %s meghajtó vagy mappa eltűnt, miközben a változtatás tárolása folyt. Lehet, hogy a "
      "változtatás mégis tárolódott: a stickVaulto a következő indításakor, a meghajtó "
      "jelenlétében rendezi. Helyezze vissza a meghajtót, majd lépjen ki a stickVaultóból, és "
      "indítsa újra, és mielőtt megismételné a változtatást, nézze meg, megtörtént-e."}},
    {27957,
     {"The change could not be finished on the drive, but it may have been stored all the same: "
      "stickVaulto settles it at its next start. Exit stickVaulto and start it again, and see "
      "whether the change is there before you make it again.",
      "A változtatást nem sikerült befejezni a meghajtón, de lehet, hogy mégis tárolódott: a "
      "stickVaulto a következő indításakor rendezi. Lépjen ki a stickVaultóból, és indítsa újra, "
      "és mielőtt megismételné a változtatást, nézze meg, megtörtént-e."}},
    // A container folder that is still there but refused a write.
    {27958, {"Container folder error", "Tárolómappa-hiba"}},
    {27959,
     {"The folder %s of the store could not be written to: its drive reported an error there. "
      "Nothing was written. Check the drive for errors, for example with the disk utility of "
      "your system, then try again.",
      "A tár %s mappájába nem sikerült írni: a meghajtója hibát jelzett. Semmi sem íródott ki. "
      "Ellenőrizze a meghajtót hibák szempontjából, például a rendszere lemezkezelő "
      "segédprogramjával, majd próbálja újra."}},
    {27972,
     {"A folder of the store could not be written to: its drive reported an error there. "
      "Nothing was written. Check the drives of the store for errors, for example with the disk "
      "utility of your system, then try again.",
      "A tár egyik mappájába nem sikerült írni: a meghajtója hibát jelzett. Semmi sem íródott "
      "ki. Ellenőrizze a tár meghajtóit hibák szempontjából, például a rendszere lemezkezelő "
      "segédprogramjával, majd próbálja újra."}},
    // A container that holds an older copy of the store than this run left there, and a start
    // whose newest copies of a document are lost.
    {27963, {"Container older than the store", "A tároló régebbi a tárnál"}},
    {27964,
     {"The drive or folder %s holds an older copy of the store than the one stickVaulto has been "
      "writing to: a backup or another copy of the drive was put in its place. Nothing was "
      "written. Put back the drive you were using, then exit stickVaulto and start it again.",
      "A(z) %s meghajtó vagy mappa a tár régebbi másolatát tartalmazza, mint amelyre a "
      "stickVaulto eddig írt: a helyére egy biztonsági mentést vagy a meghajtó egy másik "
      "másolatát tették. Semmi sem íródott ki. Helyezze vissza a használt meghajtót, majd lépjen "
      "ki a stickVaultóból, és indítsa újra."}},
    {27965,
     {"A drive or folder of the store holds an older copy of the store than the one stickVaulto "
      "has been writing to. Nothing was written. Put back the drive you were using, then exit "
      "stickVaulto and start it again.",
      "A tár egyik meghajtója vagy mappája a tár régebbi másolatát tartalmazza, mint amelyre a "
      "stickVaulto eddig írt. Semmi sem íródott ki. Helyezze vissza a használt meghajtót, majd "
      "lépjen ki a stickVaultóból, és indítsa újra."}},
    {27966,
     {"The newest readable copy of %s is older than the one stickVaulto saved last: the changes "
      "made after %s are missing from every drive of the store (a drive may be damaged, or a "
      "copy of it was put back from a backup).\n\nIf you go on with this older copy, those "
      "changes are lost for good. Do you want to go on with the older copy?\n\nIf you choose No, "
      "stickVaulto does not start and the copies stay as they are.",
      "A legújabb olvasható másolat régebbi annál, amit a stickVaulto utoljára mentett (%s): a "
      "%s után végzett változtatások a tár egyik meghajtóján sincsenek meg (lehet, hogy egy "
      "meghajtó megsérült, vagy biztonsági mentésből tettek vissza egy másolatot).\n\nHa ezzel a "
      "régebbi másolattal folytatja, ezek a változtatások végleg elvesznek. Folytatja a régebbi "
      "másolattal?\n\nHa a Nem gombot választja, a stickVaulto nem indul el, és a másolatok "
      "változatlanok maradnak."}},
    {27967, {"the store's list of drives", "a tár meghajtóinak listája"}},
    {27968, {"the list of users and rights", "a felhasználók és jogaik listája"}},
    {27969, {"the users' login records", "a felhasználók bejelentkezési adatai"}},
    {27970, {"the list of packs of the vault %s", "a(z) %s széf csomaglistája"}},
    {27971, {"the key file of the user %s", "a(z) %s felhasználó kulcsfájlja"}},
    // A failed login the user state table could not take: it counts in memory only.
    {27990,
     {"The drive is full, so this failed login could not be saved; it counts until the program "
      "ends. Make room on the drive, for example by deleting packs you no longer need.",
      "A lemez megtelt, ezért ez a sikertelen bejelentkezés nem menthető; a program bezárásáig "
      "számít. Szabadítson fel helyet a lemezen, például a már nem szükséges csomagok "
      "törlésével."}},
    {27991,
     {"This failed login could not be saved; it counts until the program ends.",
      "Ez a sikertelen bejelentkezés nem menthető; a program bezárásáig számít."}},
    // A paste or a drop that names something other than a local file by its full path.
    {27992,
     {"These items are not full paths of local files, so nothing was added and nothing "
      "deleted:\n%s",
      "Ezek az elemek nem helyi fájlok teljes elérési útjai, ezért semmi sem került hozzáadásra "
      "és semmi sem törlődött:\n%s"}},
    // At start, when another copy holds this user's lock and has not named its folder.
    {27993,
     {"Another copy of the program is already running. Close that copy first, then start the "
      "program again.",
      "A program egy másik példánya már fut. Előbb zárja be azt a példányt, majd indítsa újra "
      "a programot."}},
    // What the user reads about progress, closing, the login and the language.
    {28000, {"Not finished: the operation failed.", "Nem fejeződött be: a művelet nem sikerült."}},
    {28001, {"User's name", "A felhasználó neve"}},
    {28002,
     {"A password holds only the letters A-Z and a-z and the digits 0-9: \"%s\" cannot be "
      "part of it.",
      "A jelszó csak az A-Z és a-z betűket és a 0-9 számjegyeket tartalmazhatja: \"%s\" nem "
      "lehet benne."}},
    {28003,
     {"stickVaulto closes as soon as the question asked or the work under way has ended.",
      "A stickVaulto bezárul, amint a feltett kérdés vagy a folyamatban lévő munka véget ér."}},
    {28004,
     {"This window closes as soon as the question asked or the work under way has ended.",
      "Az ablak bezárul, amint a feltett kérdés vagy a folyamatban lévő munka véget ér."}},
    {28005,
     {"The language you chose could not be saved in the folder %s: the next start speaks the "
      "language saved there before.",
      "A választott nyelvet nem sikerült a(z) %s mappába menteni: a következő indításkor az ott "
      "korábban mentett nyelv lesz érvényes."}},
    {28006,
     {"\"%s\" is too large to be dragged to another program: it could not be unpacked before "
      "that program stops waiting. Export the pack to a folder instead (Export, Ctrl+G).",
      "A(z) \"%s\" túl nagy ahhoz, hogy egy másik programba húzza: nem lehetne kicsomagolni, "
      "mielőtt az a program feladja a várakozást. Exportálja inkább a csomagot egy mappába "
      "(Exportálás, Ctrl+G)."}},
    // At Exit, when the settings in use could not be saved, and why.
    {28007,
     {"The settings of stickVaulto (its colours and language) could not be saved in the folder "
      "%s: the next start uses the settings saved there before.",
      "A stickVaulto beállításait (színeit és nyelvét) nem sikerült a(z) %s mappába menteni: a "
      "következő indításkor az ott korábban mentett beállítások lesznek érvényesek."}},
    {28008,
     {"The drive or folder is no longer there: it was removed or is not the store's any more.",
      "A meghajtó vagy mappa már nincs meg: eltávolították, vagy már nem a táré."}},
    {28009, {"The drive is full.", "A lemez megtelt."}},
    {28010, {"The drive is read-only.", "A lemez csak olvasható."}},
    // Notes on a stored file's copy replaced by the store's start or a read.
    {27960,
     {"The copy of the stored file %s in the folder %s was older than the newest copy: it has "
      "been replaced by the newest copy.",
      "A(z) %s tárolt fájl másolata a(z) %s mappában régebbi volt a legújabb másolatnál: a "
      "legújabb másolat került a helyére."}},
    {27961,
     {"The copy of the pack file %s in the folder %s is not the version the vault's catalog "
      "names: it has been replaced by a copy of that version.",
      "A(z) %s csomagfájl másolata a(z) %s mappában nem az a változat, amelyet a széf katalógusa "
      "megnevez: annak a változatnak egy másolata került a helyére."}},
    {27962,
     {"The copy of the stored file %s in the folder %s was damaged: it has been replaced by a "
      "good copy.",
      "A(z) %s tárolt fájl másolata a(z) %s mappában sérült volt: egy ép másolat került a "
      "helyére."}},

    // Framework commands: about, exit, help and the status bar.
    {57664,
     {"&About stickVaulto\nDisplay program information, version number and copyright\nAbout",
      "A stickVaulto &névjegye\nProgramadatok, verziószám és szerzői jogok megjelenítése\n"
      "Névjegy"}},
    {57665, {"E&xit\nQuit the application\nExit", "&Kilépés\nKilépés az alkalmazásból\nKilépés"}},
    {57666,
     {"&Index\nOpen Help at Index\nHelp - Index",
      "Tárgy&mutató\nA súgó megnyitása a tárgymutatónál\nSúgó - Tárgymutató"}},
    {57667,
     {"&Contents\nOpen Help at Table of contents\nHelp - Table of contents",
      "&Tartalom\nA súgó megnyitása a tartalomjegyzéknél\nSúgó - Tartalomjegyzék"}},
    {59393,
     {"&Status bar\nShow or hide the status bar\nToggle status bar",
      "Á&llapotsor\nAz állapotsor megjelenítése vagy elrejtése\nÁllapotsor be/ki"}},
};

// Counts rows, not distinct ids. The second rows of 27000 and 27001 are included, so the value is
// two more than the number of different ids. Because it is taken from sizeof of the array, adding
// or removing rows updates it with no other change.
const size_t text_table_size = sizeof(text_table) / sizeof(text_table[0]);
