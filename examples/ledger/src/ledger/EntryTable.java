package ledger;

import java.math.BigDecimal;
import java.time.LocalDate;
import java.util.ArrayList;
import java.util.List;
import javax.swing.JComponent;
import javax.swing.JScrollPane;
import javax.swing.JTable;
import javax.swing.RowFilter;
import javax.swing.table.AbstractTableModel;
import javax.swing.table.DefaultTableCellRenderer;
import javax.swing.table.TableRowSorter;

/** The entries of the book, or of one account, in a sortable, filterable table. */
final class EntryTable {
    private static final String[] COLUMNS = {"Date", "Debit", "Credit", "Amount", "Text"};

    private final Book book;
    private final Model model = new Model();
    private final JTable table;
    private final TableRowSorter<Model> sorter;

    EntryTable(Book book) {
        this.book = book;
        model.rows = new ArrayList<>(book.entries());
        table = new JTable(model);
        sorter = new TableRowSorter<>(model);
        table.setRowSorter(sorter);
        table.setAutoCreateRowSorter(false);
        table.setFillsViewportHeight(true);
        DefaultTableCellRenderer money = new DefaultTableCellRenderer() {
            @Override
            protected void setValue(Object value) {
                setText(value instanceof BigDecimal amount ? Book.money(amount) : "");
            }
        };
        money.setHorizontalAlignment(DefaultTableCellRenderer.RIGHT);
        table.setDefaultRenderer(BigDecimal.class, money);
        table.getColumnModel().getColumn(4).setPreferredWidth(260);
    }

    JComponent component() {
        return new JScrollPane(table);
    }

    void showAccount(Book.Account account) {
        model.rows = account == null ? new ArrayList<>(book.entries()) : book.entriesOf(account);
        model.fireTableDataChanged();
    }

    void refresh() {
        showAccount(null);
    }

    void filter(String text) {
        sorter.setRowFilter(text.isEmpty() ? null : RowFilter.regexFilter("(?i)" + java.util.regex.Pattern.quote(text)));
    }

    private static final class Model extends AbstractTableModel {
        private static final long serialVersionUID = 1L;

        transient List<Book.Entry> rows = List.of();

        @Override
        public int getRowCount() {
            return rows.size();
        }

        @Override
        public int getColumnCount() {
            return COLUMNS.length;
        }

        @Override
        public String getColumnName(int column) {
            return COLUMNS[column];
        }

        @Override
        public Class<?> getColumnClass(int column) {
            return switch (column) {
                case 0 -> LocalDate.class;
                case 3 -> BigDecimal.class;
                default -> String.class;
            };
        }

        @Override
        public Object getValueAt(int row, int column) {
            Book.Entry e = rows.get(row);
            return switch (column) {
                case 0 -> e.date();
                case 1 -> e.debit().name();
                case 2 -> e.credit().name();
                case 3 -> e.amount();
                default -> e.text();
            };
        }
    }
}
