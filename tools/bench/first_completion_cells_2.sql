-- Cells of a second set, written apart from the warm-up and from first_completion_cells.sql
-- (see language_roundtrip.py; "@@" marks the cursor).
-- cell: moving average with row frames
SELECT d.device_id,
       d.reading_ts,
       AVG(d.kwh) OVER (PARTITION BY d.device_id ORDER BY d.reading_ts
                        ROWS BETWEEN 6 PRECEDING AND CURRENT ROW) AS kwh_7pt,
       MAX(d.kwh) OVER (PARTITION BY d.device_id ORDER BY d.reading_ts
                        ROWS BETWEEN UNBOUNDED PRECEDING AND 1 FOLLOWING) AS peak_so_far,
       LAG(d.kwh, 1) OVER (PARTITION BY d.device_id ORDER BY @@) AS prev_kwh
FROM energy.meter_readings d
WHERE d.reading_ts >= CURRENT_TIMESTAMP - INTERVAL '14' DAY;
-- cell: top billed customers, third join
SELECT TOP 25 WITH TIES c.cust_name, SUBSTRING(c.postcode FROM 1 FOR 3) AS area, SUM(i.amount) AS billed
FROM billing.invoices i
INNER JOIN billing.customers c ON c.cust_no = i.cust_no
LEFT JOIN @@
WHERE EXTRACT(YEAR FROM i.issued_on) = 2025
GROUP BY c.cust_name, SUBSTRING(c.postcode FROM 1 FOR 3)
ORDER BY 3 DESC;
-- cell: sampled sessions, OR in parentheses
SELECT s.sess_id, s.user_agent, CHARACTER_LENGTH(s.referrer) AS ref_len,
       POSITION('utm_' IN s.landing_url) AS utm_at
FROM web.sessions s
WHERE s.started_at > CURRENT_DATE - 7 AND (s.bounced = 'Y' OR @@)
SAMPLE 1000;
-- cell: tenure in a CASE else branch
SELECT e.emp_no,
       e.hire_date,
       CASE
         WHEN e.term_date IS NULL THEN CAST((CURRENT_DATE - e.hire_date) / 365.25 AS DECIMAL(5,1))
         WHEN e.term_date < e.hire_date THEN NULL
         ELSE @@
       END AS tenure_years
FROM hr.employees e
LEFT OUTER JOIN hr.departments dp ON dp.dept_no = e.dept_no
WHERE dp.region_cd IN ('EMEA', 'APAC');
-- cell: merge a product feed, ON condition
MERGE INTO dw.dim_product AS tgt
USING (SELECT sp.product_code, sp.descr, sp.list_price, sp.updated_at
       FROM staging.product_feed sp
       WHERE sp.load_id = 20251104) AS src
ON tgt.product_code = src.product_code AND @@
WHEN MATCHED THEN UPDATE SET descr = src.descr, list_price = src.list_price, refreshed_at = src.updated_at
WHEN NOT MATCHED THEN INSERT (product_code, descr, list_price, refreshed_at)
  VALUES (src.product_code, src.descr, src.list_price, src.updated_at);
-- cell: update from a derived table, SET value
UPDATE acct
FROM finance.accounts AS acct,
     (SELECT p.acct_id, SUM(p.amount) AS paid, MAX(p.paid_on) AS last_paid
      FROM finance.payments p
      WHERE p.paid_on >= ADD_MONTHS(CURRENT_DATE, -1)
      GROUP BY p.acct_id) AS pm
SET balance = acct.balance - pm.paid, last_payment = @@
WHERE acct.acct_id = pm.acct_id;
-- cell: purge hard bounces between counts
SELECT COUNT(*) FROM crm.contacts;
DELETE FROM crm.contacts
WHERE contact_id IN (SELECT b.contact_id FROM crm.bounces b
                     WHERE b.bounce_type = 'hard'
                     GROUP BY b.contact_id HAVING COUNT(*) >= @@);
SELECT COUNT(*) FROM crm.contacts;
-- cell: volatile churn table, join condition
CREATE MULTISET VOLATILE TABLE vt_churn AS (
  SELECT u.user_id, u.signup_dt, MAX(a.activity_dt) AS last_seen
  FROM app.users u
  LEFT JOIN app.activity a ON a.user_id = u.user_id AND a.@@
  GROUP BY u.user_id, u.signup_dt
) WITH DATA
PRIMARY INDEX (user_id)
ON COMMIT PRESERVE ROWS;
COLLECT STATISTICS COLUMN (user_id) ON vt_churn;
-- cell: union of channels, middle branch FROM
SELECT 'web' AS channel, w.order_id, CAST(w.order_ts AS DATE) AS order_day, w.total_amt
FROM sales.web_orders w
WHERE w.order_ts >= TIMESTAMP '2025-01-01 00:00:00'
UNION ALL
SELECT 'store', p.ticket_no, CAST(p.sold_at AS DATE), p.gross
FROM @@
UNION ALL
SELECT 'phone', t.ref_no, t.call_day, t.amount FROM sales.phone_orders t
ORDER BY 3, 4 DESC;
-- cell: two CTEs and a full outer join
WITH o_sum AS (
  SELECT o.cust_id, COUNT(*) AS n_orders, SUM(o.net_amt) AS net
  FROM shop.orders o
  GROUP BY o.cust_id
), r_sum AS (
  SELECT r.cust_id, COUNT(*) AS n_returns
  FROM shop.refunds r
  GROUP BY r.cust_id
)
SELECT o_sum.cust_id, o_sum.n_orders, COALESCE(r_sum.n_returns, 0) AS n_returns,
       CAST(COALESCE(r_sum.n_returns, 0) AS FLOAT) / NULLIFZERO(o_sum.n_orders) AS return_rate
FROM o_sum
FULL OUTER JOIN r_sum ON r_sum.cust_id = o_sum.cust_id
WHERE o_sum.net > 500 OR r_sum.@@
-- cell: top loans per branch, window partition
SELECT l.loan_id, l.branch_cd, l.principal, l.rate_pct
FROM lending.loans l
WHERE EXISTS (SELECT 1 FROM lending.defaults df WHERE df.loan_id = l.loan_id AND df.cured_on IS NULL)
QUALIFY DENSE_RANK() OVER (PARTITION BY @@ ORDER BY l.principal DESC) <= 3;
-- cell: daily kpi insert, select list
INSERT INTO mart.daily_kpi (kpi_day, store_no, visits, conv_rate)
SELECT v.visit_day,
       v.@@,
       COUNT(*),
       CAST(SUM(CASE WHEN v.purchased = 1 THEN 1 ELSE 0 END) AS DECIMAL(9,4)) / COUNT(*)
FROM ops.store_visits v
WHERE v.visit_day = CURRENT_DATE - 1
GROUP BY 1, 2;
-- cell: mail domains, nested string functions
SELECT x.mail_domain, COUNT(*) AS users
FROM (
  SELECT LOWER(TRIM(SUBSTRING(u.email FROM POSITION('@' IN @@) + 1))) AS mail_domain
  FROM idm.user_accounts u
  WHERE u.email LIKE '%@%' AND u.status_cd <> 'X'
) AS x
GROUP BY x.mail_domain
HAVING COUNT(*) > 50
ORDER BY 2 DESC;
-- cell: late shipments, HAVING threshold
DATABASE logistics;
SELECT sh.carrier_cd,
       EXTRACT(MONTH FROM sh.shipped_ts) AS mon,
       AVG(CAST(sh.delivered_ts AS DATE) - CAST(sh.shipped_ts AS DATE)) AS avg_days,
       SUM(CASE WHEN sh.delivered_ts > sh.promised_ts + INTERVAL '2' HOUR THEN 1 ELSE 0 END) AS late
FROM shipments sh
JOIN carriers cr ON cr.carrier_cd = sh.carrier_cd
WHERE sh.shipped_ts BETWEEN TIMESTAMP '2025-07-01 00:00:00' AND TIMESTAMP '2025-09-30 23:59:59'
GROUP BY 1, 2
HAVING AVG(CAST(sh.delivered_ts AS DATE) - CAST(sh.shipped_ts AS DATE)) > @@
