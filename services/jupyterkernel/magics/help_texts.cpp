// The help texts of the documented magic commands: a short description and
// a long usage text in Markdown. Placeholders in usage blocks are written
// with the HTML entities for angle brackets, since the front end renders the
// text as Markdown (and so as HTML).
#include "services/jupyterkernel/magics/help_texts.h"

namespace kv::jupyterkernel::magics {

namespace {

// Shared by the connect, addconnect and chconnect texts. A Markdown table needs a blank line
// before it, so the text in front has to end in two newlines. The rows must follow each other
// without an empty line, and a bare | inside a cell would start a new cell, which is why choices
// are listed with commas. The text ends in a single newline, so whatever is appended must begin
// with another one to start a new paragraph.
constexpr char kPropertyTable[] =
    "| Property | Default | Notes |\n"
    "|---|---|---|\n"
    "| **account** | | Account string of the session |\n"
    "| **cop** | true | Discover the communication hosts (COP names) of the system |\n"
    "| **coplast** | false | Try the system name itself after the discovered hosts |\n"
    "| **dbs_port** | 1025 | Port of the database |\n"
    "| **encryptdata** | true | Encrypt the data on the connection; switching it off is not recommended |\n"
    "| **log** | 0 | Driver log level |\n"
    "| **logdata** | | Log-on data of the log-on mechanism |\n"
    "| **logmech** | KV2 | Log-on mechanism: KV2, LDAP, KVNEGO or KRB5 |\n"
    "| **sip_support** | true | Structured data type support |\n"
    "| **tmode** | DEFAULT | Transaction mode: DEFAULT, ANSI or KORV (upper case) |\n"
    "\n"
    "See the Korvelin SQL Driver documentation of the connection parameters for the full list. "
    "Several properties go into one quoted value, separated by commas, for example "
    "**props**=\"logmech=LDAP, tmode=ANSI\". Properties that are not supported are ignored or "
    "reported as errors.\n";

// Closing paragraph of several texts. It is a plain paragraph and not a list item, so it needs a
// blank line in front or must continue a sentence's paragraph, as it does in the rmconnect and
// chconnect texts.
constexpr char kConnectionManager[] =
    "The Connection Manager (the \"Manage Korvelin Connections\" icon of the left vertical "
    "toolbar) offers, for each connection, test, edit, copy/clone and remove; it shows the "
    "details of a connection on hover, and offers refresh and add.\n";

// Variant for a hosted kernel: it offers test, details and refresh but leaves out edit, copy,
// remove and add. ConnectText picks between the two.
constexpr char kHostedConnectionManager[] =
    "The Connection Manager (the \"Manage Korvelin Connections\" icon of the left vertical "
    "toolbar) offers test for each connection, shows the details of a connection on hover, and "
    "offers refresh.\n";

// Shared by %table and %meta, whose usage lines take the same identifiers. It starts with a list
// item, so both put an empty line before it.
constexpr char kResultSetIDNotes[] =
    "- **ResultSetID** is the name of a result set's folder (its time stamp, as shown with the "
    "result).\n"
    "- **HistoryID** is the id of a history item (see `%history`).\n"
    "- Without an identifier the most recent result set is used.\n";

// Builds the long text of %connect for either kind of installation. The flag changes three places:
// the notes on user and password, the sentence that introduces the properties, and the closing
// paragraph on the Connection Manager. All the rest is common, so an edit to the usage line or the
// common notes reaches both variants.
std::string ConnectText(bool hosted) {
  // Adjacent literals join without any separator, so the blanks at the ends of the pieces matter.
  // The two newlines after the usage line end its paragraph, and the list starts after them.
  std::string t =
      "%connect | %%connect [name=]&lt;Connection Name&gt; [, user=&lt;User Name&gt;] "
      "[, database=&lt;Default Database&gt;] [, rowcount=&lt;Rows to display&gt;] "
      "[, hidewarnings=&lt;true|false&gt;] [, props=\"&lt;Connection Properties&gt;\"]\n\n"
      "- `%connect` connects to the system of the named connection (when not yet connected) and "
      "makes the connection active: later SQL cells run on it.\n"
      "- `%%connect` takes SQL on the following lines of the same cell (not on the magic line) "
      "and uses the connection only for that SQL; the active connection does not change.\n";
  // The hosted wording ties user and password to single sign-on, while the other wording says that
  // a missing user is asked for. Both branches must end in a newline, or the next item,
  // **database**, would be glued to the last line.
  if (hosted) {
    t += "- **user** is required only when you are not already connected and are not using "
         "single sign-on; it overrides the user stored with the connection.\n"
         "- A password is required only when you are not already connected and are not using "
         "single sign-on; it is asked for in a hidden field.\n";
  } else {
    t += "- **user** overrides the user stored with the connection; when neither is given, you "
         "are asked for one.\n"
         "- A password is asked for, in a hidden field, only when the connection is not yet "
         "connected.\n";
  }
  // The row count note describes two limits together: with rowcount=100 the views show 100 rows, a
  // larger value shows at most 1000, and without the parameter the first 50 are shown.
  t += "- **database** overrides the default database stored with the connection; a DATABASE "
       "statement overrides both. See `%help currentdb`.\n"
       "- **rowcount** limits the rows a query keeps and shows (for example rowcount=100): a result's "
       "views show that many, up to 1000 (the first 50 without rowcount); with `%%connect` only for that "
       "cell's result. See `%help rowcount`.\n"
       "- **hidewarnings** hides the warnings of the database (default false); with `%%connect` "
       "only for that cell. See `%help hidewarnings`.\n";
  // The item on props has to stay last in the list, because its colon introduces the table that is
  // appended next. Its two newlines provide the blank line the table needs.
  if (hosted) {
    t += "- **props** is used to set or override certain supported connection properties:\n\n";
  } else {
    t += "- **props** overrides the connection properties stored with the connection:\n\n";
  }
  t += kPropertyTable;
  // The table ends in one newline, and this second one makes the empty line that closes it.
  // Without it the paragraph on the Connection Manager would be rendered as a further table row.
  t += "\n";
  // The two arrays differ in length, but both decay to const char* here, so the conditional
  // expression has one type.
  t += hosted ? kHostedConnectionManager : kConnectionManager;
  return t;
}

// Fills the map from command name, without the percent sign, to its texts: the first member in
// each pair of braces is the short description, the second the long usage text. Assigning the same
// key twice would silently keep the later entry. The texts contain percent signs, "%s" and braces
// as plain characters, so they must be output as data and not used as a format string.
std::map<std::string, HelpText> BuildTexts() {
  std::map<std::string, HelpText> m;
  // The explicit std::string starts the chain, because two string literals or character arrays
  // can't be joined with +. The property table sits in the middle of the list here, so the item on
  // **dbviews** begins with a newline to close the table first.
  m["addconnect"] = {
      "Add a Korvelin Quillon database connection specification.",
      std::string("%addconnect name=&lt;Connection Name&gt;, [user=&lt;User Name&gt;,] "
                  "host=&lt;Server name or IP address&gt; [, database=\"&lt;Default "
                  "Database&gt;\"] [, props=\"&lt;Connection Properties&gt;\"] "
                  "[, dbviews=\"ViewsV\"] [, zeblocation=&lt;ZEB library database&gt;]\n\n"
                  "- **name** and **host** are required; **host** is the server name or IP "
                  "address of the system.\n"
                  "- When no **user** is stored, it must be given at connect time.\n"
                  "- **database** is the default database of the connection; a DATABASE "
                  "statement overrides it. See `%help currentdb`.\n"
                  "- **props** sets connection properties:\n\n") +
          kPropertyTable +
          "\n- **dbviews**=\"ViewsV\" makes the data dictionary use the V catalog views "
          "instead of the VX views (the VX views show only the objects the user was granted "
          "access to).\n"
          "- **zeblocation** names the database where the ZEB analytic library is installed; "
          "it is needed for data profiling in the navigator. The library is available from "
          "your Korvelin support site.\n"
          "- The stored specification is used by `%connect`, `%disconnect` and "
          "`%rmconnect`.\n\n" +
          kConnectionManager};
  // The map holds the wording for an installation that isn't hosted; the hosted wording comes from
  // HostedConnectHelp and isn't stored here.
  m["connect"] = {"Connect to a Quillon system and/or make the connection active.", ConnectText(false)};
  m["disconnect"] = {"Disconnect from a Quillon system.", "%disconnect &lt;Connection Name&gt;"};
  m["rmconnect"] = {"Remove a connection specification.",
                    std::string("%rmconnect &lt;Connection Name&gt;\n\n") +
                        "A connection can also be removed in the Connection Manager. " +
                        kConnectionManager};
  // The name finds the specification and so can't be changed by this command. An empty value isn't
  // the same as a missing parameter: by this text, "database=" removes the stored database, while
  // leaving the parameter out keeps it.
  m["chconnect"] = {
      "Change a connection specification.",
      std::string("%chconnect name=&lt;Connection Name&gt; [, user=&lt;New User Name&gt;] "
                  "[, host=&lt;New Server name or IP address&gt;] [, database=\"&lt;Default "
                  "Database&gt;\"] [, props=\"&lt;Connection Properties&gt;\"] "
                  "[, dbviews=\"ViewsV\"] [, zeblocation=&lt;ZEB library database&gt;]\n\n"
                  "- New values replace the stored ones; a parameter given with an empty value "
                  "is removed.\n"
                  "- The name cannot change; the host can change but cannot be removed.\n"
                  "- **database**, **dbviews** and **zeblocation** as for `%addconnect`.\n"
                  "- A connected connection must be disconnected and reconnected for the "
                  "changes to take effect.\n"
                  "- **props**:\n\n") +
          kPropertyTable + "\nA connection can also be edited in the Connection Manager. " +
          kConnectionManager};
  m["lsconnect"] = {"List the known connections.",
                    "%lsconnect\n\n- The active connection is marked with a \"*\"."};
  // The usage is long, and joined literals contain no line breaks, so the </br> marks split it
  // into lines when it is rendered. The last usage line shows the second form, with a
  // specification file, where the column and style parameters don't apply.
  m["chart"] = {
      "Display a Vega-Lite visualization of a query result set or an existing Vega or VegaLite "
      "chart.",
      "%chart x=&lt;Column&gt;, y=&lt;Column&gt;[,&lt;Column&gt;]... [, title=&lt;Title&gt;] "
      "[, id=&lt;ResultSetID|HistoryID&gt;] [, part=&lt;Result set number&gt;]</br>"
      "[, labelx=&lt;Label&gt;] [, labely=&lt;Label&gt;] [, gridx=&lt;true|false&gt;] "
      "[, gridy=&lt;true|false&gt;] [, typex=&lt;q|n|o|t&gt;] [, typey=&lt;q|n|o|t&gt;]</br>"
      "[, aggregatex=&lt;Operation&gt;] [, aggregatey=&lt;Operation&gt;] "
      "[, binx=&lt;true|false&gt;] [, biny=&lt;true|false&gt;] [, sortx=&lt;Sort&gt;] "
      "[, sorty=&lt;Sort&gt;] [, timeunitx=&lt;Unit&gt;] [, timeunity=&lt;Unit&gt;]</br>"
      "[, mark=&lt;arc|area|bar|circle|line|point|rect|rule|square|text|tick&gt;] "
      "[, color=&lt;Color&gt;] [, height=&lt;Pixels&gt;] [, width=&lt;Pixels&gt;]</br>"
      "[, groupingcol=&lt;Column&gt;] [, typegroupingcol=&lt;q|n|o|t&gt;] "
      "[, sample=&lt;Rows&gt;]</br>"
      "%chart spec=&lt;Path to a Vega or Vega-Lite specification&gt; [, data=&lt;Path to "
      "data&gt;] [, id=...] [, part=...]\n\n"
      "- **groupingcol** draws one series per value of the column (multi-series or stacked "
      "charts).\n"
      "- Types: q quantitative, n nominal, o ordinal, t temporal; by default the type follows "
      "the column's type.\n"
      "- **id** is a result set or history identifier; the most recent result set is used by "
      "default.\n"
      "- **aggregatex**/**aggregatey** take the aggregate operations of Vega-Lite "
      "(https://vega.github.io/vega-lite/docs/aggregate.html), **timeunitx**/**timeunity** its "
      "time units (https://vega.github.io/vega-lite/docs/timeunit.html).\n"
      "- **binx**/**biny** bin the values; **sample** draws a random sample of rows.\n"
      "- With **spec**, only **data**, **id** and **part** apply: a **spec** name without a folder is taken in "
      "the kernel's Charts folder, one with a folder under the JupyterLab root, and **data** from the "
      "specification's folder."};
  // The identifier is optional, with or without "id=", and the shared notes explain what is used
  // without it.
  m["table"] = {"Display a previous result set as a table.",
                std::string("%table [[id=]&lt;ResultSetID&gt;|&lt;HistoryID&gt;]\n\n") + kResultSetIDNotes};
  m["meta"] = {"Display metadata of a previous result set.",
               std::string("%meta [[id=]&lt;ResultSetID&gt;|&lt;HistoryID&gt;]\n\n") + kResultSetIDNotes};
  // The limits are plain text, not values read from the code that applies them. dataLoadHandler
  // refuses a batch size outside 1 to 16383 unless the mode is fast, and FilePathUnderRoot joins
  // relative names to the JupyterLab root, so a change to either has to be repeated here.
  m["dataload"] = {
      "Load a CSV file into a database table.",
      "%dataload table=&lt;TableName&gt;, filepath=&lt;Path to CSV file&gt; "
      "[,database=&lt;DatabaseName&gt;][, batchsize=&lt;Rows per Batch&gt;] [, "
      "autocommit=&lt;True&gt;] [, mode=&lt;batch|fast&gt;] [, skiprows=&lt;rows to skip at the "
      "start of file&gt;]\n\n"
      "- **table** and **filepath** are required.\n"
      "- **database** defaults to the current database of the connection.\n"
      "- **filepath** is taken under the JupyterLab root unless it is absolute.\n"
      "- **batchsize** is 1 to 16383 for batch loads (default 5000), and 100000 for bulk "
      "loads.\n"
      "- **autocommit** defaults to false (the load is rolled back on an error); true keeps the "
      "rows already loaded and helps when the row-hash lock limit is exceeded; it is always off "
      "for bulk loads.\n"
      "- **mode**=fast asks for a bulk load, recommended from 100,000 rows and used by default "
      "from 100,000 rows; a bulk load needs an empty table that is neither volatile nor global "
      "temporary, and room in the database.\n"
      "- **skiprows** skips lines at the start of the file.\n"
      "- At most 100,000 rows are loaded in batch mode and 500,000 in bulk mode; the data is not "
      "pre-processed.\n"
      "- The status of the load is recorded in the SQL history."};
  // The short description itself contains a line break and two tabs, so a summary that shows short
  // texts must cope with more than one line. The usage forms are separated by </br>, as in the
  // chart text.
  m["history"] = {
      "Display a table or the details of previously executed commands.\n\t\tIf a single history "
      "item is specified, the details for that item will be displayed.",
      "%history all [, connection=&lt;Text&gt;] [, command=&lt;Text&gt;] "
      "[, status=&lt;success|failed|canceled&gt;]</br>"
      "%history &lt;HistoryID&gt;</br>"
      "%history &lt;Limit&gt; [, start=&lt;HistoryID&gt;] [, connection=...] [, command=...] "
      "[, status=...]</br>"
      "%history start=&lt;HistoryID&gt;, limit=&lt;Limit&gt; [, connection=...] [, command=...] "
      "[, status=...]\n\n"
      "- **all** lists the most recent items up to the history size (5000 by default, "
      "adjustable in the preferences).\n"
      "- A **HistoryID** shows the details of one item.\n"
      "- The default limit is 20.\n"
      "- **connection** and **command** select items whose connection or command holds the "
      "text; **status** selects by status."};
  // Both ends count, so a range of 3-5 covers the items 3, 4 and 5. The text also warns that the
  // result sets go with the items, which matters to users who still want to chart or show them.
  m["rmhistory"] = {"Remove one or more history items and associated result set(s).",
                    "%rmhistory &lt;HistoryID&gt; | [&lt;StartID&gt;-&lt;EndID&gt;]]\n\n"
                    "- Both ends of a range are included.\n"
                    "- You are asked to confirm.\n"
                    "- The result sets of the items are removed too."};
  // The ${db} and ${tbl} in the example are literal characters of the help text; nothing in this
  // file substitutes them. In the quoting example the outer quotes bound the value and each
  // doubled quote stands for one, so the variable where holds: name = "x".
  m["var"] = {"Define one or more variables for use in SQL statements and magic commands.",
              "%var &lt;name&gt;=&lt;value&gt; [, &lt;name&gt;=&lt;value&gt;]...\n\n"
              "- A variable is used in SQL and in magic commands as a dollar sign and its name "
              "in braces. For example, after `%var db=mydb, tbl=sales` the cell "
              "`SELECT * FROM ${db}.${tbl}` runs `SELECT * FROM mydb.sales`.\n"
              "- Values holding commas or blanks are written in double quotes; a double quote "
              "inside is written twice: `%var where=\"name = \"\"x\"\"\"`.\n"
              "- Names begin with a letter and hold letters and digits only; they are case "
              "sensitive.\n"
              "- A new value replaces the old one; undefined variables are not substituted.\n"
              "- Variables belong to one notebook and are not stored."};
  m["lsvar"] = {"List one or more variables. If no names are provided, list all defined variables.",
                "%lsvar [&lt;name&gt;][, &lt;name&gt;]...\n\n- Names are case sensitive."};
  // Unlike %lsvar, which lists everything when no name is given, this usage line has its first
  // name outside the square brackets, so at least one name is required.
  m["rmvar"] = {"Remove one or more defined variables.",
                "%rmvar &lt;name&gt; [, &lt;name&gt;]...\n\n- Names are case sensitive."};
  // The module value is a prefix, not an exact name: module=num would report numpy along with
  // other modules whose names begin with num. The same rule is described for R packages below.
  m["pyinfo"] = {"Display information about the version of Python installed on the Quillon system.",
                 "%pyinfo [module=&lt;ModuleName&gt;]\n\n"
                 "- With **module**, the installed modules whose names begin with the value are "
                 "reported."};
  m["rinfo"] = {"Display information about the version of R installed on the Quillon system.",
                "%rinfo [module=&lt;ModuleName&gt;]\n\n"
                "- With **module**, the installed packages whose names begin with the value are "
                "reported."};
  // One entry covers both forms: the line form names an installed script with filename, the cell
  // form registers the script in its body under regname. The "%s" is shown to the user as it
  // stands, as the place of the script's name in **command**.
  m["runsto"] = {
      "Run a Script Table Operator.",
      "%runsto | %%runsto\n\n"
      "%runsto filename=&lt;Installed script&gt;, on=&lt;Input query or table&gt;, "
      "returns=&lt;Output columns&gt; [, consumesql=&lt;SQL&gt;] [, onoptions=&lt;Options&gt;] "
      "[, delimiter=&lt;Character&gt;] [, charset=&lt;LATIN|UTF-16&gt;] "
      "[, quotechar=&lt;Character&gt;] [, auth=&lt;Authorization&gt;] [, as=&lt;Alias&gt;] "
      "[, command=&lt;Command with %s&gt;]</br>"
      "%%runsto regname=&lt;Registered name&gt;, ... [, replacefile=&lt;true|false&gt;] "
      "[, forcereplace=&lt;true|false&gt;] (script in the following lines)\n\n"
      "- The line form runs a script that is already installed; the cell form installs the "
      "script in the cell body and runs it.\n"
      "- **on** is the input (a query or a table), **returns** the output columns.\n"
      "- **consumesql** is SQL that consumes the operator's output, **onoptions** options of "
      "the ON clause, **as** the alias.\n"
      "- **delimiter** defaults to a tab, **charset** to LATIN, **quotechar** to none.\n"
      "- **command** is the command that runs the script, with \"%s\" for the script's name "
      "(default: python3 with the script).\n"
      "- **regname**, **replacefile** (default false) and **forcereplace** (default false) "
      "apply to the cell form."};
  // The base folder for relative names differs between commands, so this sentence can't be copied
  // from another text: here it is the notebook's folder, for %dataload the JupyterLab root, and
  // for %savecolumn the kernel's images folder.
  m["installfile"] = {
      "Install a file onto the Quillon system.",
      "%installfile regname=&lt;Registered name&gt;, filename=&lt;File name in Korvelin&gt;, "
      "localfile=&lt;Path to local file&gt; [, replace=&lt;true|false&gt;] "
      "[, forcereplace=&lt;true|false&gt;] [, text=&lt;true|false&gt;]\n\n"
      "- **regname** is the name under which scripts refer to the file.\n"
      "- **filename** is the name of the file in Korvelin.\n"
      "- **localfile** is the file to install; a relative path is taken from the notebook's folder.\n"
      "- **replace** false installs a new file, true replaces an installed one.\n"
      "- **forcereplace** replaces a file that is in use.\n"
      "- **text** true (default) for text files, false for other files."};
  m["rmfile"] = {"Remove a file that has been installed on the Quillon system.",
                 "%rmfile regname=&lt;Registered name&gt; [, forceremove=&lt;true|false&gt;] "
                 "[, prompt=&lt;true|false&gt;]\n\n"
                 "- **forceremove** removes a file that is in use.\n"
                 "- Without **prompt** you are asked to confirm."};
  // Line numbers are on by default, so the parameter is only needed to switch them off.
  m["showfile"] = {
      "Display the contents of a file that has been installed on the Quillon system.",
      "%showfile regname=&lt;Registered name of installed file&gt; [,linenums=&lt;true|false&gt;]\n\n"
      "- Lines are numbered unless **linenums** is false.\n"
      "- Files that are not text are not shown."};
  m["loglevel"] = {"Set the logging level for the Korvelin SQL kernel.",
                   "%loglevel [&lt;value&gt;]\n\n"
                   "- Levels: \"debug\", \"info\", \"warn\", \"error\", \"fatal\", \"panic\".\n"
                   "- Without a value the current level is shown.\n"
                   "- The default is info."};
  m["lsmagic"] = {"List the supported magic commands.", "%lsmagic"};
  // Two names for one command: each gets its own entry, with its own name in the list of forms,
  // while the usage line names both. A change to this text therefore reaches both entries.
  for (const char* word : {"help", "quickref"}) {
    // A std::string and not the const char*, since a literal and a pointer can't be joined with +.
    // For "help" the first item becomes "- %help - Display a summary of the magic commands."
    const std::string w = word;
    m[w] = {"Display help for magic commands.",
            "%help | %quickref [command | all | snippets | rowcount | currentdb | hidewarnings]\n\n"
            "- %" + w + " - Display a summary of the magic commands.\n"
            "- %" + w + " **command** - Display detailed help for one magic command (without %).\n"
            "- %" + w + " **all** - Display detailed help for all magic commands.\n"
            "- %" + w + " **snippets** - Display the list of SQL command Snippets.\n"
            "- %" + w + " **rowcount** - Display the current rowcount value.\n"
            "- %" + w + " **currentdb** - Display the current database for the user.\n"
            "- %" + w + " **hidewarnings** - Display the current hide warnings value."};
  }
  // By this text, column=photo without a file name is saved as photo.png in the images folder, and
  // an existing file is replaced only with overwrite=true.
  m["savecolumn"] = {
      "Save a BLOB column data to a file.",
      "%savecolumn column=&lt;Column&gt; [, id=&lt;ResultSetID|HistoryID&gt;] "
      "[, filename=&lt;Path to file&gt;] [, row=&lt;Row number&gt;] "
      "[, overwrite=&lt;true|false&gt;]\n\n"
      "- **column** (required) is the BLOB column to save.\n"
      "- **id** as for `%table`; the most recent result set by default.\n"
      "- **filename** is taken in the kernel's images folder (Korvelin/Images) unless it is absolute; "
      "the default is the column name with \".png\".\n"
      "- **row** defaults to 1.\n"
      "- **overwrite** true replaces an existing file."};
  return m;
}

}  // namespace

// The map is built on the first call and then shared. Initialisation of a function-local static is
// thread-safe, and the map is const afterwards, so the reference can be kept and read from several
// threads until the program ends.
const std::map<std::string, HelpText>& BuiltInHelpTexts() {
  static const std::map<std::string, HelpText> texts = BuildTexts();
  return texts;
}

// Builds a new pair of texts on each call and returns it by value. It doesn't touch the shared
// map, so a caller on a hosted kernel has to use this result in place of the "connect" entry.
HelpText HostedConnectHelp() {
  return {"Connect to a Quillon system and/or make the connection active", ConnectText(true)};
}

// Gives the command names in a chosen order, grouped by subject, which the map can't provide
// because it sorts its keys alphabetically.
const std::vector<std::string>& BuiltInHelpCommands() {
  // These are the same 26 names as the keys set in BuildTexts. Nothing here enforces that, so a
  // new command needs an entry in both places: a name listed only here has no text in the map, and
  // a text added only there is missing from this list.
  static const std::vector<std::string> commands = {
      "addconnect", "connect", "disconnect", "rmconnect", "chconnect", "lsconnect", "chart",
      "table",      "meta",    "dataload",   "history",   "rmhistory", "var",       "lsvar",
      "rmvar",      "pyinfo",  "rinfo",      "runsto",    "installfile", "rmfile",  "showfile",
      "loglevel",   "lsmagic", "quickref",   "help",      "savecolumn"};
  return commands;
}

}  // namespace kv::jupyterkernel::magics
