// Renders a process's published documents (fields, plots, tables, logs) as page elements; see docs/user-interface.md.
(function () {
  'use strict';

  const SVG = 'http://www.w3.org/2000/svg';
  const HIDE_KEY = 'recvPanel.hidePrivate';
  const COLOURS = ['#1f6fb2', '#c0392b', '#27863f', '#b7791f', '#7d3c98', '#117a8b'];

  // Every text from a document goes in as text, never as markup: message
  // texts come from the air.
  function el(tag, attrs, text) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function svg(tag, attrs) {
    const node = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
    return node;
  }

  function hidePrivate() {
    try { return window.localStorage.getItem(HIDE_KEY) === '1'; } catch (e) { return false; }
  }

  function setHidePrivate(on) {
    try { window.localStorage.setItem(HIDE_KEY, on ? '1' : '0'); } catch (e) { /* private mode */ }
    for (const cell of document.querySelectorAll('.recv-private')) showPrivate(cell, on);
    for (const box of document.querySelectorAll('.recv-switch input')) box.checked = on;
  }

  // A hidden text leaves the page's text altogether, so neither a screen
  // reader nor a copy of the page gives it away.
  function showPrivate(cell, hide) {
    cell.textContent = hide ? '(hidden)' : cell.recvText;
    cell.classList.toggle('recv-hidden', hide);
  }

  function levelClass(level) {
    return level === 'error' || level === 'warn' || level === 'ok' ? ' recv-' + level : '';
  }

  function renderFields(section, body) {
    const list = el('dl', { class: 'recv-fields' });
    for (const f of section.fields || []) {
      const id = 'recv-f-' + Math.random().toString(36).slice(2);
      list.appendChild(el('dt', { id: id }, f.label));
      list.appendChild(el('dd', { class: 'recv-value' + levelClass(f.level), 'aria-labelledby': id }, f.value));
    }
    body.appendChild(list);
  }

  // Series of values a fixed `interval` seconds apart, the last one now;
  // null leaves a gap.
  function renderPlot(section, body) {
    const W = 600, H = 160, L = 44, R = 8, T = 8, B = 22;
    const series = section.series || [];
    const count = Math.max(1, ...series.map((s) => (s.values || []).length));
    let lo = typeof section.min === 'number' ? section.min : Infinity;
    let hi = typeof section.max === 'number' ? section.max : -Infinity;
    if (!Number.isFinite(lo) || !Number.isFinite(hi)) {
      for (const s of series) for (const v of s.values || []) {
        if (typeof v !== 'number') continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      if (!Number.isFinite(lo)) { lo = 0; hi = 1; }
      if (typeof section.min === 'number') lo = section.min;
      if (hi <= lo) hi = lo + 1;
    }
    const unit = section.unit || '';
    const interval = section.interval || 1;
    const x = (i) => L + (count <= 1 ? 0 : (i * (W - L - R)) / (count - 1));
    const y = (v) => T + (H - T - B) * (1 - (Math.min(hi, Math.max(lo, v)) - lo) / (hi - lo));

    const plot = svg('svg', { viewBox: `0 0 ${W} ${H}`, class: 'recv-plot', role: 'img' });
    const last = series.map((s) => {
      const vs = (s.values || []).filter((v) => typeof v === 'number');
      return s.name + ' ' + (vs.length ? vs[vs.length - 1] + unit : 'no data');
    });
    plot.setAttribute('aria-label', (section.title || 'Plot') + ': ' + last.join(', '));
    for (const frac of [0, 0.5, 1]) {
      const v = lo + (hi - lo) * frac;
      plot.appendChild(svg('line', { x1: L, x2: W - R, y1: y(v), y2: y(v), class: 'recv-grid' }));
      const label = svg('text', { x: L - 4, y: y(v) + 4, 'text-anchor': 'end', class: 'recv-axis' });
      label.textContent = (Math.round(v * 100) / 100) + unit;
      plot.appendChild(label);
    }
    const span = svg('text', { x: L, y: H - 6, class: 'recv-axis' });
    span.textContent = '-' + Math.round((count - 1) * interval) + ' s';
    plot.appendChild(span);
    const now = svg('text', { x: W - R, y: H - 6, 'text-anchor': 'end', class: 'recv-axis' });
    now.textContent = 'now';
    plot.appendChild(now);

    series.forEach((s, k) => {
      const values = s.values || [];
      const offset = count - values.length;
      let d = '';
      let pen = false;
      values.forEach((v, i) => {
        if (typeof v !== 'number') { pen = false; return; }
        d += (pen ? 'L' : 'M') + x(i + offset).toFixed(1) + ' ' + y(v).toFixed(1);
        pen = true;
      });
      plot.appendChild(svg('path', { d: d, fill: 'none', stroke: s.colour || COLOURS[k % COLOURS.length], 'stroke-width': 1.5 }));
    });
    body.appendChild(plot);

    if (series.length > 0) {
      const legend = el('ul', { class: 'recv-legend' });
      series.forEach((s, k) => {
        const item = el('li', {});
        const swatch = el('span', { class: 'recv-swatch', 'aria-hidden': 'true' });
        swatch.style.background = s.colour || COLOURS[k % COLOURS.length];
        item.appendChild(swatch);
        item.appendChild(document.createTextNode(last[k]));
        legend.appendChild(item);
      });
      body.appendChild(legend);
    }
  }

  function renderTable(section, body) {
    const columns = section.columns || [];
    const table = el('table', { class: 'recv-table' });
    if (section.title) table.appendChild(el('caption', {}, section.title));
    const head = el('tr', {});
    for (const c of columns) head.appendChild(el('th', { scope: 'col' }, c.name));
    table.appendChild(el('thead', {})).appendChild(head);
    const tbody = table.appendChild(el('tbody', {}));
    const hide = hidePrivate();
    for (const row of section.rows || []) {
      const tr = el('tr', {});
      columns.forEach((c, i) => {
        const cell = el('td', c.private ? { class: 'recv-private' } : {}, row[i]);
        if (c.private) {
          cell.recvText = row[i] === undefined || row[i] === null ? '' : String(row[i]);
          showPrivate(cell, hide);
        }
        if (c.align === 'right') cell.classList.add('recv-right');
        tr.appendChild(cell);
      });
      tbody.appendChild(tr);
    }
    if ((section.rows || []).length === 0) {
      const tr = tbody.appendChild(el('tr', {}));
      tr.appendChild(el('td', { colspan: String(Math.max(1, columns.length)), class: 'recv-empty' }, section.empty || 'None yet'));
    }
    body.appendChild(table);
  }

  function renderLog(section, body) {
    const list = el('ol', { class: 'recv-log', 'aria-label': section.title || 'Log' });
    for (const line of section.lines || []) {
      const text = typeof line === 'string' ? line : line.text;
      const level = /^(\S+\s+\S+\s+)?ERROR: /.test(text) ? 'error' : /^(\S+\s+\S+\s+)?WARNING: /.test(text) ? 'warn' : '';
      list.appendChild(el('li', level ? { class: 'recv-' + level } : {}, text));
    }
    body.appendChild(list);
  }

  const RENDERERS = { fields: renderFields, plot: renderPlot, table: renderTable, log: renderLog };

  function hasPrivate(doc) {
    return (doc.sections || []).some((s) => s.type === 'table' && (s.columns || []).some((c) => c.private));
  }

  function render(container, name, doc) {
    const root = el('section', { class: 'recv-panel', 'data-document': name });
    const heading = el('h2', {}, (doc && doc.title) || name);
    const headingId = 'recv-doc-' + name;
    heading.id = headingId;
    root.setAttribute('aria-labelledby', headingId);
    root.appendChild(heading);
    if (doc && hasPrivate(doc)) {
      const label = el('label', { class: 'recv-switch' });
      const box = el('input', { type: 'checkbox' });
      box.checked = hidePrivate();
      box.addEventListener('change', () => setHidePrivate(box.checked));
      label.appendChild(box);
      label.appendChild(document.createTextNode(' Hide message texts'));
      root.appendChild(label);
    }
    for (const section of (doc && doc.sections) || []) {
      const renderer = RENDERERS[section.type];
      if (!renderer) continue;
      const part = el('div', { class: 'recv-section recv-section-' + section.type });
      if (section.title && section.type !== 'table') part.appendChild(el('h3', {}, section.title));
      renderer(section, part);
      root.appendChild(part);
    }
    container.replaceChildren(root);
    ensureStyle();
  }

  let styled = false;
  function ensureStyle() {
    if (styled) return;
    styled = true;
    const style = el('style', {});
    style.textContent = `
.recv-panel { font: 14px system-ui, sans-serif; max-width: 64em; }
.recv-panel h2 { font-size: 1.3em; margin: 0.4em 0; }
.recv-panel h3 { font-size: 1.05em; margin: 0.8em 0 0.3em; }
.recv-fields { display: grid; grid-template-columns: max-content auto; gap: 0.15em 1em; margin: 0; }
.recv-fields dt { color: #444; }
.recv-fields dd { margin: 0; font-variant-numeric: tabular-nums; }
.recv-ok { color: #1e7b34; }
.recv-warn { color: #9a6200; }
.recv-error { color: #b3261e; font-weight: 600; }
.recv-plot { width: 100%; max-width: 600px; height: auto; background: #fafafa; border: 1px solid #ddd; }
.recv-grid { stroke: #ddd; stroke-width: 1; }
.recv-axis { font-size: 10px; fill: #555; }
.recv-legend { list-style: none; padding: 0; margin: 0.2em 0; display: flex; gap: 1.2em; flex-wrap: wrap; }
.recv-swatch { display: inline-block; width: 0.8em; height: 0.8em; margin-right: 0.3em; }
.recv-table { border-collapse: collapse; font-size: 13px; }
.recv-table caption { text-align: left; font-weight: 600; margin: 0.8em 0 0.3em; }
.recv-table th, .recv-table td { border-bottom: 1px solid #e3e3e3; padding: 0.15em 0.6em; text-align: left; vertical-align: top; }
.recv-right { text-align: right; font-variant-numeric: tabular-nums; }
.recv-empty { color: #777; font-style: italic; }
.recv-hidden { color: #777; font-style: italic; }
.recv-log { font: 12px ui-monospace, monospace; padding-left: 0; list-style: none; max-height: 14em; overflow-y: auto; }
.recv-switch { display: inline-block; margin: 0.3em 0; }
`;
    document.head.appendChild(style);
  }

  window.recvPanel = { render: render };
})();
