package ledger;

import java.math.BigDecimal;
import java.math.RoundingMode;
import java.text.NumberFormat;
import java.time.LocalDate;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.stream.Collectors;

/** The accounts and entries of one year's book. */
final class Book {
    enum Kind { ASSET, LIABILITY, INCOME, EXPENSE }

    record Account(String group, String name, Kind kind) {
        @Override
        public String toString() {
            return name;
        }
    }

    record Entry(LocalDate date, Account debit, Account credit, BigDecimal amount, String text) {}

    // The user interface's formatter: Swing calls money() on its event thread only.
    private static final NumberFormat MONEY = NumberFormat.getCurrencyInstance(Locale.UK);

    private final Map<String, List<Account>> groups = new LinkedHashMap<>();
    private final List<Entry> entries = new ArrayList<>();
    private final Map<Account, BigDecimal> balances = new HashMap<>();

    /** A book of the given year with entriesPerAccount entries of made-up, repeatable data. */
    static Book sample(int year, int entriesPerAccount) {
        Book book = new Book();
        String[][] plan = {
            {"Assets", "ASSET", "Bank", "Cash", "Receivables", "Equipment"},
            {"Liabilities", "LIABILITY", "Loan", "Payables", "Tax due"},
            {"Income", "INCOME", "Sales", "Services", "Interest"},
            {"Expenses", "EXPENSE", "Rent", "Wages", "Travel", "Office", "Power", "Insurance"},
        };
        for (String[] row : plan) {
            for (int i = 2; i < row.length; i++) {
                book.add(new Account(row[0], row[i], Kind.valueOf(row[1])));
            }
        }
        Random random = new Random(year);
        List<Account> all = book.accounts();
        for (Account account : all) {
            for (int i = 0; i < entriesPerAccount; i++) {
                Account other = all.get(random.nextInt(all.size()));
                BigDecimal amount =
                        BigDecimal.valueOf(random.nextInt(500_000), 2).setScale(2, RoundingMode.HALF_UP);
                LocalDate date = LocalDate.of(year, 1 + random.nextInt(12), 1 + random.nextInt(28));
                book.post(new Entry(date, account, other, amount, account.name() + " / " + other.name()));
            }
        }
        return book;
    }

    void add(Account account) {
        groups.computeIfAbsent(account.group(), g -> new ArrayList<>()).add(account);
    }

    void post(Entry entry) {
        entries.add(entry);
        balances.merge(entry.debit(), entry.amount(), BigDecimal::add);
        balances.merge(entry.credit(), entry.amount().negate(), BigDecimal::add);
    }

    Map<String, List<Account>> groups() {
        return Collections.unmodifiableMap(groups);
    }

    List<Account> accounts() {
        return groups.values().stream().flatMap(List::stream).collect(Collectors.toList());
    }

    List<Entry> entries() {
        return Collections.unmodifiableList(entries);
    }

    List<Entry> entriesOf(Account account) {
        return entries.stream()
                .filter(e -> e.debit().equals(account) || e.credit().equals(account))
                .collect(Collectors.toList());
    }

    /** Debits less credits of an account. */
    BigDecimal balance(Account account) {
        return balances.getOrDefault(account, BigDecimal.ZERO);
    }

    Map<Kind, BigDecimal> totals() {
        Map<Kind, BigDecimal> totals = new LinkedHashMap<>();
        for (Account account : accounts()) {
            totals.merge(account.kind(), balance(account), BigDecimal::add);
        }
        return totals;
    }

    static String money(BigDecimal amount) {
        return MONEY.format(amount);
    }

    String summary() {
        return String.format("%d accounts, %d entries", accounts().size(), entries.size());
    }
}
