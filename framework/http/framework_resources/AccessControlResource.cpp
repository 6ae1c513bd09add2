/*
 * Serves the access control page under "/access*". HandleRequest first performs the action named
 * by the resource path: remove an account, log the machine panel in at a level, or create an
 * account. It then collects the accounts the caller may see and renders the page, so the table
 * already shows the change. Each action is answered with an authentication challenge when it would
 * reach above the caller's own level. Accounts and log come from the context when it supplies
 * them, otherwise from the process-wide instances.
 */
#include "framework/http/framework_resources/AccessControlResource.h"

#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "framework/core/accounts/AccessLevel.h"
#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/http/page/HttpEscape.h"
#include "framework/http/page/PageToken.h"
#include "framework/http/request/HttpRequest.h"

namespace zkf {

namespace {

// URLs stay relative: under the root prefix an absolute "/..." would go to the printer. Every
// action is a form posted with the page token (pageToken, set before this script), so no other
// site makes one, and neither the token nor an account's name ends up in a URL.
const char kAccessScript[] =
    "function Act(action, fields)\r\n{\r\n"
    "    var form = document.createElement(\"form\");\r\n"
    "    form.method = \"POST\";\r\n"
    "    form.action = action;\r\n"
    "    fields.page_token = pageToken;\r\n"
    "    for (var name in fields) {\r\n"
    "        var input = document.createElement(\"input\");\r\n"
    "        input.type = \"hidden\";\r\n"
    "        input.name = name;\r\n"
    "        input.value = fields[name];\r\n"
    "        form.appendChild(input);\r\n"
    "    }\r\n"
    "    document.body.appendChild(form);\r\n"
    "    form.submit();\r\n}\r\n"
    "function RemoveUser(name)\r\n{\r\n"
    "    if (confirm(\"Are you sure to remove account '\" + name + \"'?\"))\r\n"
    "        Act(\"access_remove_user\", {user: name});\r\n}\r\n"
    "function AddAccount(type, level)\r\n{\r\n"
    "    var name = prompt(\"Name of the new \" + type + \" account.\\nThe password will be equal to the user name: "
    "\"\r\n"
    "                      + \"change it on the machine's control panel.\", \"\");\r\n"
    "    if (name)\r\n"
    "        Act(\"access_create_user\", {user: name, level: level});\r\n}\r\n"
    "function f_logout()\r\n{\r\n"
    "    var request = new XMLHttpRequest();\r\n"
    "    request.open(\"GET\", \"info.html\", true, \"logout\", \"logout\");\r\n"
    "    request.onloadend = function() { location.href = \"info.html\"; };\r\n"
    "    request.send();\r\n}\r\n";

// The resource path names its action: "/access_create_user", with a query when a script sends it.
bool IsAction(std::string_view resource, std::string_view action) {
    // "/access_create_user?x=1" matches "/access_create_user" but "/access_create_users" does not,
    // so one action cannot be taken for a longer one.
    return resource.starts_with(action) && (resource.size() == action.size() || resource[action.size()] == '?');
}

// Indexed by level - 1, like the columns built in HandleRequest.
const char* const kColumnTitles[5] = {"Users", "Power users", "Admins", "ZK-Admins", "Developers"};

OperatorAccounts& AccountsOf(const FrameworkWebContext& context) {
    return context.accounts ? *context.accounts : TheAccounts();
}

ZKFlog& LogOf(const FrameworkWebContext& context) {
    return context.log ? *context.log : TheLog();
}

// Any result other than the two named, kInvalidName included, gives the name rule.
std::string CreateFailureText(int result) {
    switch (result) {
        case OperatorAccounts::kNameTaken:
            return "User already exist!";
        case OperatorAccounts::kDuplicatedPassword:
            return "Another account already has this password (the new account's name): choose another name.";
        default:
            return "This name cannot be used: 1 to 30 characters, no control characters.";
    }
}

}  // namespace

ZKF_HTTP_AccessControl::ZKF_HTTP_AccessControl(const FrameworkWebContext& context) : context_(context) {
    SetPath("/access*", 1, true);
}

// Length counts bytes, so a name of non-ASCII letters reaches 30 sooner; bytes 0x80 and above
// pass, and only C0 controls and DEL are refused.
bool ZKF_HTTP_AccessControl::IsAcceptableNewName(std::string_view name) {
    if (name.empty() || name.size() > 30) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool ZKF_HTTP_AccessControl::ChangesState(const HttpRequest& request) const {
    // True for the three action paths and any other URL containing "/access_", false for the bare
    // page.
    return std::string_view(request.Url()).find("/access_") != std::string_view::npos;
}

HttpResult ZKF_HTTP_AccessControl::HandleRequest(HttpRequest* request) {
    OperatorAccounts& accounts = AccountsOf(context_);
    const int callerLevel = request->Level();
    const std::string_view path = request->Url();  // only the start of the resource path matters
    // A missing "/access" gives npos, which the min turns into an empty resource matching no
    // action; "/root/access_remove_user" gives "/access_remove_user".
    const std::string_view resource = path.substr(std::min(path.find("/access"), path.size()));
    std::string failure;

    if (IsAction(resource, "/access_remove_user")) {
        const std::string name = request->GetParamString("user", "", true);
        // FindAccount reports the list it found the account in; an administrator counts one level
        // above its stored level, so stored level 3 there needs a caller of level 4.
        OperatorAccounts::List list = OperatorAccounts::kUsers;
        if (const std::optional<UserRecord> record = accounts.FindAccount(name, &list)) {
            const int level = record->level + (list == OperatorAccounts::kAdministrators ? 1 : 0);
            // Nobody removes an account that gives more than their own level.
            if (level > callerLevel) return HTTP_UNAUTHORIZED_CHALLENGE;
            // A name not found, or a failed delete, leaves neither a message nor a log entry.
            if (accounts.DeleteUser(name))
                LogOf(context_).Write(0, "Web: account '%s' removed by %s", name.c_str(), request->User());
        }
    } else if (IsAction(resource, "/access_authenticate")) {
        // A missing level parameter means level 1, here and for creation.
        const int level = request->GetParamInt("level", 1);
        if (level < kAccessNone || level > kHighestAccessLevel) {
            failure = "Unknown access level.";
        } else if (level > callerLevel) {
            return HTTP_UNAUTHORIZED_CHALLENGE;
        } else if (context_.app) {
            CurrentOperator op;
            std::strncpy(op.name, AccessLevelName(level), sizeof op.name - 1);
            op.accessLevel = uint8_t(level);
            op.webLogin = 1;
            op.loginTime = std::time(nullptr);
            context_.app->SetCurrentOperator(op);
            LogOf(context_).Write(0, "Web: panel logged in as %s by %s", AccessLevelName(level), request->User());
        }
    } else if (IsAction(resource, "/access_create_user")) {
        const std::string name = request->GetParamString("user", "", true);
        const int level = request->GetParamInt("level", 1);
        if (level < kAccessUser || level > kHighestAccessLevel) {
            failure = "Unknown access level.";
        } else if (level > callerLevel) {
            return HTTP_UNAUTHORIZED_CHALLENGE;
        } else if (!IsAcceptableNewName(name)) {
            failure = CreateFailureText(OperatorAccounts::kInvalidName);
        } else if (const int result = accounts.AddUser(OperatorAccounts::kUsers, name, name, name, level);
                   result != OperatorAccounts::kAdded) {
            // The name is passed in all three text arguments, as the script's prompt says the
            // password equals the user name; kDuplicatedPassword therefore means another account
            // already uses this name as password.
            failure = CreateFailureText(result);
        } else {
            LogOf(context_).Write(0, "Web: account '%s' (%s) created by %s", name.c_str(), AccessLevelName(level),
                                  request->User());
        }
    }

    // Columns by level 1 to 5; an account above the caller's level or with a level outside
    // the five is not shown.
    std::array<std::vector<std::string>, 5> columns;
    // Administrators are read first, so they head each column; each column keeps at most kMaxRows
    // names, each cut to kMaxShownName bytes.
    for (OperatorAccounts::List list : {OperatorAccounts::kAdministrators, OperatorAccounts::kUsers}) {
        std::string name;
        int level = 0;
        // GetUser returns false past the last index, which ends the walk of each list.
        for (int i = 0; accounts.GetUser(list, i, &name, &level); ++i) {
            if (level < kAccessUser || level > kHighestAccessLevel || level > callerLevel) continue;
            std::vector<std::string>& column = columns[size_t(level - 1)];
            if (int(column.size()) < kMaxRows) column.push_back(name.substr(0, kMaxShownName));
        }
    }

    // pageToken is declared before kAccessScript so Act can read it; the token is made for the
    // requesting user.
    SetScript(("var pageToken = \"" + PageToken(request->User()) + "\";\r\n" + kAccessScript).c_str());
    SetTitle("Access control");
    HtmlBody("root", "fluid");
    std::string title = "Access control configuration";
    // The user name is escaped because it comes from the request and goes into HTML.
    if (callerLevel > 0)
        title += " - Logged as: " + HtmlEscape(request->User()) + " (" + AccessLevelName(callerLevel) + ")";
    HtmlNavbar(title.c_str(), "lock");
    Printf(
        "<input type=\"button\" class=\"form-control btn-default\" name=\"logout\" value=\"Logout\" "
        "onclick='f_logout();'>");
    HtmlNavbar(nullptr);

    // A caller without a level sees only the navbar, the logout button and any failure alert.
    if (callerLevel > 0) {
        Printf("<div class=\"row\"><div class=\"col-xs-12 col-sm-4 col-md-3\">\r\n");
        HtmlPanel("Machine authentication", "phone");
        const CurrentOperator op = context_.app ? context_.app->GetCurrentOperator() : CurrentOperator{};
        Printf("<div class=\"panel-body\">\r\n");
        // op.name may fill its array with no zero byte, hence the strnlen bound.
        if (op.name[0])
            Printf("<p class=\"text-center\">%s (%s)</p>\r\n",
                   HtmlEscape(std::string(op.name, strnlen(op.name, sizeof op.name))).c_str(),
                   AccessLevelName(op.accessLevel));
        else
            Printf("<p class=\"text-center\">No user logged in</p>\r\n");
        struct Button {
            const char* text;
            int level;
            const char* action;
        };
        const Button buttons[] = {
            {"Authenticate as User", 1, "Act('access_authenticate', {level: 1})"},
            {"Authenticate as PowerUser", 2, "Act('access_authenticate', {level: 2})"},
            {"Authenticate as Administrator", 3, "Act('access_authenticate', {level: 3})"},
            {"Authenticate as ZK-Administrator", 4, "Act('access_authenticate', {level: 4})"},
            {"Create User", 1, "AddAccount('user', '1')"},
            {"Create PowerUser", 2, "AddAccount('poweruser', '2')"},
            {"Create Administrator", 3, "AddAccount('admin', '3')"},
        };
        // A button is disabled when its level is above the caller's, the same rule HandleRequest
        // enforces; the page offers authentication up to level 4 and creation up to level 3.
        for (const Button& button : buttons)
            Printf(
                "<p><button type=\"button\" class=\"btn btn-default btn-block\" %s onclick=\"%s\">%s</button></p>\r\n",
                callerLevel < button.level ? "disabled" : "", button.action, button.text);
        Printf("</div>\r\n");
        HtmlPanel(nullptr);

        HtmlPanel("Options", "cog");
        Printf("<div class=\"panel-body\">\r\n");
        // The boxes show the application's current settings; without an application both are
        // unchecked.
        const bool noHttp = context_.app && context_.app->disableHTTPAuthentication;
        const bool noXml = context_.app && context_.app->disableXMLauthentication;
        Printf(
            "&nbsp;&nbsp;<input type='checkbox' %s name='ZKF.DisableHTMLAuthentication'>&nbsp; Disable HTTP/HTML "
            "authentication</td><br>\r\n",
            noHttp ? "checked" : "");
        Printf(
            "&nbsp;&nbsp;<input type='checkbox' %s name='ZKF.DisableXMLAuthentication'>&nbsp; Disable HTTP/XML "
            "authentication</td><br>\r\n",
            noXml ? "checked" : "");
        Printf("</div>\r\n");
        HtmlPanel(nullptr);
        Printf("</div>\r\n<div class=\"col-xs-12 col-sm-8 col-md-9\">\r\n");

        HtmlPanel("Accounts", "user");
        if (accounts.SavePending())
            Printf(
                "<p class=\"text-danger\" id=\"unsaved\">The account changes are not saved yet: the program "
                "folder cannot be written. They are saved as soon as it can be; if the program ends before that, "
                "they are lost.</p>\r\n");
        Printf("<div class=\"table-responsive\"><table class=\"table table-condensed\" id=\"accounts\">\r\n<tr>");
        for (const char* heading : kColumnTitles) Printf("<th style=\"width:20%%\">%s</th>", heading);
        Printf("</tr>\r\n");
        size_t rows = 0;
        // The table has as many rows as the longest column; shorter columns are padded with empty
        // cells.
        for (const auto& column : columns) rows = std::max(rows, column.size());
        for (size_t row = 0; row < rows; ++row) {
            Printf("<tr>");
            for (const auto& column : columns) {
                if (row >= column.size()) {
                    Printf("<td></td>");
                    continue;
                }
                const std::string& name = column[row];
                // The name sits in a JS string inside an HTML attribute, so it is JS-escaped
                // first, then HTML-escaped, because the browser undoes the HTML escaping before
                // running the script; the visible copy needs only HTML escaping.
                Printf(
                    "<td><span class=\"glyphicon glyphicon-remove-circle\" style=\"cursor:pointer\" "
                    "title=\"Remove\" onclick=\"RemoveUser('%s')\"></span>&nbsp;%s</td>\r\n",
                    HtmlEscape(JsStringEscape(name)).c_str(), HtmlEscape(name).c_str());
            }
            Printf("</tr>\r\n");
        }
        Printf("</table></div>\r\n");
        HtmlPanel(nullptr);
        Printf("</div></div>\r\n");
    }
    // The alert is printed for a request that failed here, even for a caller who sees no panels.
    if (!failure.empty()) Printf("<script>alert('%s');</script>\r\n", JsStringEscape(failure).c_str());
    HtmlBody(nullptr);
    EndHtml();
    // The page is a normal reply even when an action failed; only a level above the caller's gives
    // a challenge.
    return HTTP_REPLY;
}

}  // namespace zkf
