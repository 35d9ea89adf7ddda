package ledger;

import java.awt.GridBagConstraints;
import java.awt.GridBagLayout;
import java.awt.Insets;
import java.math.BigDecimal;
import java.time.LocalDate;
import java.util.Date;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JComboBox;
import javax.swing.JComponent;
import javax.swing.JFormattedTextField;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JSpinner;
import javax.swing.JTextArea;
import javax.swing.SpinnerDateModel;
import javax.swing.text.NumberFormatter;

/** A form that posts a new entry. */
final class EntryForm {
    private final JPanel panel = new JPanel(new GridBagLayout());

    EntryForm(Book book, Runnable onPost) {
        Book.Account[] accounts = book.accounts().toArray(new Book.Account[0]);
        JComboBox<Book.Account> debit = new JComboBox<>(accounts);
        JComboBox<Book.Account> credit = new JComboBox<>(accounts);
        JSpinner date = new JSpinner(new SpinnerDateModel());
        date.setEditor(new JSpinner.DateEditor(date, "yyyy-MM-dd"));
        NumberFormatter amountFormat = new NumberFormatter(java.text.NumberFormat.getNumberInstance());
        amountFormat.setValueClass(BigDecimal.class);
        JFormattedTextField amount = new JFormattedTextField(amountFormat);
        amount.setValue(BigDecimal.ZERO);
        JTextArea text = new JTextArea(4, 30);
        text.setBorder(BorderFactory.createEtchedBorder());
        JButton post = new JButton("Post");
        post.addActionListener(e -> {
            Date when = (Date) date.getValue();
            LocalDate day = when.toInstant().atZone(java.time.ZoneId.systemDefault()).toLocalDate();
            book.post(new Book.Entry(day, (Book.Account) debit.getSelectedItem(),
                    (Book.Account) credit.getSelectedItem(), (BigDecimal) amount.getValue(), text.getText()));
            onPost.run();
        });
        row(0, "Date", date);
        row(1, "Debit", debit);
        row(2, "Credit", credit);
        row(3, "Amount", amount);
        row(4, "Text", text);
        GridBagConstraints c = constraints(1, 5);
        c.anchor = GridBagConstraints.EAST;
        c.fill = GridBagConstraints.NONE;
        panel.add(post, c);
    }

    JComponent component() {
        return panel;
    }

    private void row(int y, String label, JComponent field) {
        panel.add(new JLabel(label), constraints(0, y));
        panel.add(field, constraints(1, y));
    }

    private static GridBagConstraints constraints(int x, int y) {
        GridBagConstraints c = new GridBagConstraints();
        c.gridx = x;
        c.gridy = y;
        c.insets = new Insets(4, 8, 4, 8);
        c.anchor = GridBagConstraints.WEST;
        c.fill = x == 1 ? GridBagConstraints.HORIZONTAL : GridBagConstraints.NONE;
        c.weightx = x;
        return c;
    }
}
