package ledger;

import java.math.BigDecimal;
import java.util.Map;
import javax.swing.JComponent;
import javax.swing.JEditorPane;
import javax.swing.JScrollPane;

/** The year's totals and account balances as an HTML page. */
final class Report {
    private Report() {}

    static JComponent component(Book book) {
        JEditorPane pane = new JEditorPane("text/html", html(book));
        pane.setEditable(false);
        return new JScrollPane(pane);
    }

    static String html(Book book) {
        StringBuilder out = new StringBuilder("<html><body><h2>Totals</h2><table border=1>");
        for (Map.Entry<Book.Kind, BigDecimal> total : book.totals().entrySet()) {
            out.append("<tr><td>").append(total.getKey()).append("</td><td align=right>")
                    .append(Book.money(total.getValue())).append("</td></tr>");
        }
        out.append("</table><h2>Balances</h2><ul>");
        for (Book.Account account : book.accounts()) {
            out.append("<li><b>").append(account.name()).append("</b> (").append(account.group())
                    .append("): ").append(Book.money(book.balance(account))).append("</li>");
        }
        return out.append("</ul></body></html>").toString();
    }
}
