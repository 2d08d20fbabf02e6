// fleet_page.js - the fleet page's table of devices and their reports,
// drawn from the page's own data (the element #fleet-data, which setupsim
// writes; sim/fleet/fleet_page.cpp says what it holds).
//
//   the state   the table's filter, order and page, and the report open,
//               all in the address's fragment (#status=failed&cause=2,
//               #device=7): the summary's links are filters, and a view
//               can be kept as a link
//   the table   the devices that pass the filter, in order, a page at a
//               time, so that ten thousand devices filter without stalling
//   a report    a device's install report, in a dialog
//
// Every text here comes from device images and packages: it reaches the
// page only as text nodes, never as markup.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('fleet-data').textContent);
  const col = {};
  data.columns.forEach(function (name, i) { col[name] = i; });
  const rows = data.rows;
  const PAGE = 200;

  function text(row, name) { return data.texts[row[col[name]]]; }
  function statusOf(row) { return data.statuses[row[col.status]]; }
  function label(status) { return status.replace(/-/g, ' '); }
  function plural(n, one) { return n.toLocaleString('en') + ' ' + one + (n === 1 ? '' : 's'); }

  // An element with properties (dataset and className among them) and
  // children, strings among them as text.
  function el(tag, props) {
    const node = document.createElement(tag);
    for (const key in props || {}) {
      if (key === 'dataset') Object.assign(node.dataset, props.dataset);
      else node[key] = props[key];
    }
    for (let i = 2; i < arguments.length; i++) {
      const child = arguments[i];
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  // ---- the state, in the fragment ----
  const blank = { q: '', status: '', cause: -1, cell: -1, line: 0, sort: '', desc: false, page: 0, device: -1 };
  function readState() {
    const state = Object.assign({}, blank);
    for (const part of location.hash.replace(/^#/, '').split('&')) {
      const at = part.indexOf('=');
      if (at < 0) continue;
      let value;
      try { value = decodeURIComponent(part.slice(at + 1)); } catch (e) { continue; }
      const key = part.slice(0, at);
      if (key === 'q' || key === 'status' || key === 'sort') state[key] = value;
      else if (key === 'desc') state.desc = value === '1';
      else if (key in blank) {
        const n = Number(value);
        if (Number.isInteger(n)) state[key] = n;
      }
    }
    if (!data.statuses.includes(state.status)) state.status = '';
    if (!(state.device >= 0 && state.device < rows.length)) state.device = -1;
    return state;
  }
  function fragment(state) {
    const parts = [];
    for (const key in blank)
      if (state[key] !== blank[key]) parts.push(key + '=' + encodeURIComponent(state[key] === true ? '1' : state[key]));
    return parts.length ? '#' + parts.join('&') : location.pathname + location.search;
  }
  // A change made here, not by a link: kept in the address without a new
  // entry in the history for every key typed, and the table drawn anew
  // from its first page (but where the change is the page).
  function keep(state) { history.replaceState(null, '', fragment(state)); }
  function change(edit) {
    const state = readState();
    state.page = 0;
    edit(state);
    keep(state);
    drawTable(state);
  }

  // ---- the table ----
  const columns = [
    { key: 'name', title: 'Device', value: function (r) { return text(r, 'name'); } },
    { key: 'codePage', title: 'Code page', numeric: true, value: function (r) { return r[col.codePage]; } },
    { key: 'processor', title: 'Processor', value: function (r) { return text(r, 'processor'); } },
    { key: 'osVersion', title: 'CE version', value: function (r) { return text(r, 'osVersion'); } },
    { key: 'status', title: 'Outcome', value: function (r) { return r[col.status]; } },
    { key: 'exitCode', title: 'Exit', numeric: true, value: function (r) { return r[col.exitCode]; } },
    { key: 'message', title: 'Message', value: function (r) { return text(r, 'message'); } },
    { key: 'stopLine', title: 'Stopped at', numeric: true,
      value: function (r) { return r[col.stopLine] || Infinity; } },
    { key: 'changes', title: 'Changes', numeric: true, value: function (r) { return r[col.changes]; } },
    { key: 'why', title: 'Why', value: function (r) { return text(r, 'why'); } },
  ];
  // A device's report opens over the table as it stands: its link keeps the filter.
  function reportLink(state, index) { return fragment(Object.assign({}, state, { device: index })); }
  function cellOf(row, index, key, state) {
    switch (key) {
      case 'name': {
        const name = el('a', { href: reportLink(state, index) }, text(row, 'name'));
        const folder = text(row, 'folder');
        return el('td', null, name, folder !== text(row, 'name') ? el('div', { className: 'mono dim' }, folder) : null);
      }
      case 'status': return el('td', { className: 'status s-' + statusOf(row) }, label(statusOf(row)));
      case 'stopLine':
        return el('td', null, row[col.stopLine] ? 'line ' + row[col.stopLine] + ' ' + text(row, 'stopEntry') : '-');
      case 'codePage': case 'exitCode': case 'changes': return el('td', { className: 'num' }, row[col[key]]);
      default: return el('td', null, text(row, key) || '-');
    }
  }

  // What the find box looks through, made once a row when first asked.
  const haystacks = new Array(rows.length);
  function haystack(i) {
    if (haystacks[i] === undefined) {
      const r = rows[i];
      haystacks[i] = [text(r, 'name'), text(r, 'folder'), r[col.codePage], text(r, 'processor'), text(r, 'osVersion'),
        label(statusOf(r)), text(r, 'message'), text(r, 'stopEntry'), text(r, 'why')].join('\n').toLowerCase();
    }
    return haystacks[i];
  }
  function passes(i, state, needle) {
    const r = rows[i];
    return (!state.status || statusOf(r) === state.status) && (state.cause < 0 || r[col.cause] === state.cause) &&
      (state.cell < 0 || r[col.cell] === state.cell) && (!state.line || r[col.stopLine] === state.line) &&
      (!needle || haystack(i).includes(needle));
  }
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  function ordered(indices, state) {
    const column = columns.find(function (c) { return c.key === state.sort; });
    if (!column) return indices;
    const sign = state.desc ? -1 : 1;
    const keys = new Map(indices.map(function (i) { return [i, column.value(rows[i])]; }));
    return indices.slice().sort(function (a, b) {
      const x = keys.get(a), y = keys.get(b);
      const order = typeof x === 'number' ? (x === y ? 0 : x < y ? -1 : 1) : collator.compare(x, y);
      return sign * order || a - b;
    });
  }

  const table = document.getElementById('device-table');
  const filters = document.getElementById('filters');
  const pager = document.getElementById('pager');
  const find = el('input', { type: 'search', id: 'find', placeholder: 'name, folder, message, reason…',
    autocomplete: 'off', spellcheck: false });
  const statusSelect = el('select', { id: 'status-filter' }, el('option', { value: '' }, 'any'));
  const present = new Set(rows.map(statusOf));
  for (const status of data.statuses)
    if (present.has(status)) statusSelect.append(el('option', { value: status }, label(status)));
  const chips = el('span', { className: 'chips', id: 'chips' });
  const shown = el('span', { className: 'shown', id: 'shown', role: 'status' });
  filters.append(el('label', null, 'Find ', find), el('label', null, 'Outcome ', statusSelect), chips, shown);

  const headRow = el('tr');
  for (const column of columns) {
    const button = el('button', { type: 'button' }, column.title);
    button.addEventListener('click', function () {
      change(function (state) {
        state.desc = state.sort === column.key ? !state.desc : false;
        state.sort = column.key;
      });
    });
    headRow.append(el('th', { dataset: { key: column.key } }, button));
  }
  const body = el('tbody');
  table.append(el('thead', null, headRow), body);
  body.addEventListener('click', function (event) {
    const tr = event.target.closest('tr');
    if (!tr || event.target.closest('a')) return;
    location.hash = reportLink(readState(), Number(tr.dataset.index));
  });

  function chip(what, clear) {
    const button = el('button', { type: 'button', title: 'Remove this filter' }, '\u00d7');
    button.setAttribute('aria-label', 'Remove the filter ' + what);
    button.addEventListener('click', function () { change(clear); });
    return el('span', { className: 'chip', title: what }, el('span', null, what), button);
  }

  function drawTable(state) {
    const needle = state.q.trim().toLowerCase();
    const matching = [];
    for (let i = 0; i < rows.length; i++) if (passes(i, state, needle)) matching.push(i);
    const sorted = ordered(matching, state);
    const pages = Math.max(1, Math.ceil(sorted.length / PAGE));
    const page = Math.min(Math.max(0, state.page), pages - 1);
    const slice = sorted.slice(page * PAGE, (page + 1) * PAGE);
    const part = document.createDocumentFragment();
    for (const i of slice) {
      const tr = el('tr', { dataset: { index: i } });
      for (const column of columns) {
        const td = cellOf(rows[i], i, column.key, state);
        td.classList.add('c-' + column.key);
        tr.append(td);
      }
      part.append(tr);
    }
    body.replaceChildren(part);
    for (const th of headRow.children)
      th.setAttribute('aria-sort', th.dataset.key !== state.sort ? 'none' : state.desc ? 'descending' : 'ascending');
    if (find.value !== state.q && document.activeElement !== find) find.value = state.q;
    statusSelect.value = state.status;
    chips.replaceChildren();
    if (state.cause >= 0 && state.cause < data.causes.length)
      chips.append(chip('cause: ' + data.causes[state.cause], function (s) { s.cause = -1; }));
    if (state.cell >= 0 && state.cell < data.cells.length) {
      const c = data.cells[state.cell];
      chips.append(chip('code page ' + c[0] + ', processor ' + (c[1] || 'not given') + ', CE version ' +
        (c[2] || 'not given'), function (s) { s.cell = -1; }));
    }
    if (state.line) chips.append(chip('stopped at line ' + state.line, function (s) { s.line = 0; }));
    shown.dataset.count = String(sorted.length);
    shown.textContent = (sorted.length ? (page * PAGE + 1).toLocaleString('en') + '\u2013' +
      (page * PAGE + slice.length).toLocaleString('en') + ' of ' : '') +
      plural(sorted.length, 'device') + (sorted.length === rows.length ? '' : ' (of ' + rows.length.toLocaleString('en') + ')');
    pager.replaceChildren();
    if (pages > 1) {
      const go = function (to) {
        return function () { change(function (state) { state.page = to; }); table.scrollIntoView(); };
      };
      const previous = el('button', { type: 'button', disabled: page === 0 }, '\u2039 Previous');
      const next = el('button', { type: 'button', disabled: page === pages - 1 }, 'Next \u203a');
      previous.addEventListener('click', go(page - 1));
      next.addEventListener('click', go(page + 1));
      pager.append(previous, 'page ' + (page + 1) + ' of ' + pages, next);
    }
    // What the table shows now, for a reader (a test) that waits for it.
    table.dataset.state = location.hash;
  }

  find.addEventListener('input', function () { change(function (state) { state.q = find.value; }); });
  statusSelect.addEventListener('change', function () { change(function (state) { state.status = statusSelect.value; }); });

  // ---- a device's report ----
  const dialog = document.getElementById('report');
  dialog.addEventListener('close', function () {
    const state = readState();
    if (state.device >= 0) { state.device = -1; keep(state); }
  });

  function quoted(word) { return /^[\w.\/:@%+=,-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'"; }
  function joinPath(folder, name) { return folder.replace(/\/+$/, '') + '/' + name; }
  function section(title) {
    const s = el('section', null, el('h3', null, title));
    for (let i = 1; i < arguments.length; i++) if (arguments[i]) s.append(arguments[i]);
    return s;
  }
  function cutRow(cut, columnsSpan, what) {
    return el('tr', { className: 'cut' }, el('td', { colSpan: columnsSpan },
      '\u2026 ' + plural(cut[1], what) + ' left out here; setupsim install --dry-run --json shows every one'));
  }
  // A window of an array as the data keeps it: rows, with the cut where it was made.
  function windowed(items, cut, columnsSpan, what, make) {
    const tbody = el('tbody');
    items.forEach(function (item, i) {
      if (cut && i === cut[0]) tbody.append(cutRow(cut, columnsSpan, what));
      tbody.append(make(item));
    });
    return tbody;
  }
  function size(n) { return n === null || n === undefined ? '' : plural(n, 'byte'); }
  const passEnds = {
    'completed': 'carried out every line it read', 'open-failed': 'could not open the list',
    'read-failed': 'could not read the list', 'entry-failed': 'stopped at a line that failed',
    'entry-refused': 'refused a line and stopped', 'unfinished': 'did not finish (the module never closed the list)',
  };
  function callText(call) {
    return call['function'] + '(' + (call.arguments || []).join(', ') + ') = ' + call.result +
      (call.failed ? ', last error ' + call.error + ', ' + call.errorName : '');
  }

  function boxOf(box) {
    const buttons = el('div', { className: 'buttons' });
    for (const b of box[2] || []) buttons.append(el('span', null, b));
    return el('div', { className: 'box' }, el('div', { className: 'caption' }, box[0]),
      el('div', { className: 'text' }, box[1]), buttons);
  }

  function passOf(pass) {
    const head = 'Pass ' + pass.number + ': ' + (passEnds[pass.end] || pass.end) +
      (pass.stopLine ? ', line ' + pass.stopLine + (pass.stopEntry ? ' \u201c' + pass.stopEntry + '\u201d' : '') : '') +
      ' \u2192 ' + pass.result;
    const lines = el('table', { className: 'lines pass-lines' },
      el('thead', null, el('tr', null, el('th', null, 'Line'), el('th', null, 'Entry'), el('th', null, 'What happened'))),
      windowed(pass.lines, pass.linesCut, 3, 'line', function (line) {
        return el('tr', { className: line[1] }, el('td', null, line[0]), el('td', null, el('code', null, line[2] || '?')),
          el('td', null, line[3]));
      }));
    return el('div', { className: 'pass' }, el('p', null, el('b', null, head)),
      pass.failedCall ? el('p', null, el('code', null, callText(pass.failedCall))) : null,
      pass.explanation ? el('p', null, pass.explanation) : null, pass.lines.length ? lines : null);
  }

  function changesOf(report) {
    const list = el('ul', { className: 'plain mono' });
    report.files.forEach(function (f, i) {
      if (report.filesCut && i === report.filesCut[0])
        list.append(el('li', { className: 'cut' }, '\u2026 ' + plural(report.filesCut[1], 'change') + ' left out'));
      const mark = f[0] === 'added' ? '+' : f[0] === 'removed' ? '-' : '~';
      const sizes = f[0] === 'replaced' ? size(f[2]) + ' \u2192 ' + size(f[3]) : size(f[0] === 'removed' ? f[2] : f[3]);
      list.append(el('li', null, mark + ' ' + f[1] + '  ' + sizes + ' (' + f[0] + ')'));
    });
    for (const k of report.keysRemoved)
      list.append(el('li', null, '- ' + k[0] + '  key removed with ' + plural(k[1], 'subkey') + ' and ' + plural(k[2], 'value')));
    return list.children.length ? list : el('p', null, 'Nothing changed on the device.');
  }

  function stepOf(step) {
    const files = el('table', { className: 'lines' },
      el('thead', null, el('tr', null, el('th', null, 'Member'), el('th', null, 'Path'), el('th', null, 'Placed'))),
      windowed(step.files, step.filesCut, 3, 'file', function (f) {
        return el('tr', { className: f[2] === 'placed' ? '' : 'failed' }, el('td', null, f[0]),
          el('td', null, el('code', null, f[1])), el('td', null, f[2] + (f[3] ? ': ' + f[3] : '')));
      }));
    const failed = step.failed || {};
    const counts = ['dirs', 'files', 'keys', 'values', 'shortcuts'].map(function (k) {
      return (failed[k] || 0) + ' ' + k;
    }).join(', ');
    return section('The ' + step.noun + ', placed between Install_Init and Install_Exit',
      el('p', null, 'Installation folder ', el('code', null, step.installDir || ''), step.installDirReason ? ': ' + step.installDirReason : ''),
      step.files.length ? files : null,
      step.values.length ? el('p', null, plural(step.values.length + (step.valuesCut ? step.valuesCut[1] : 0), 'registry value')) : null,
      step.shortcuts.length ? el('p', null, plural(step.shortcuts.length + (step.shortcutsCut ? step.shortcutsCut[1] : 0), 'shortcut')) : null,
      el('p', null, 'Failed: ' + counts + (step.undone ? '; Install_Exit answered 1 and everything placed was taken back' : '')),
      step.deviceWarnings && step.deviceWarnings.length ? el('ul', { className: 'plain' }, ...step.deviceWarnings.map(function (w) { return el('li', null, w); })) : null);
  }

  function findingsOf(report) {
    if (!report.findings.length) return null;
    const list = el('ul', { className: 'plain' });
    report.findings.forEach(function (f, i) {
      if (report.findingsCut && i === report.findingsCut[0])
        list.append(el('li', { className: 'cut' }, '\u2026 ' + plural(report.findingsCut[1], 'finding') + ' left out'));
      list.append(el('li', null, 'line ' + f[0] + ':' + f[1] + ': ' + f[2] + ': ' + f[3]));
    });
    return section('What the checker finds in the list, on this device', list);
  }

  function reportBody(row, index) {
    const report = row[col.report] >= 0 ? data.reports[row[col.report]] : null;
    const status = statusOf(row);
    const parts = [];
    parts.push(el('p', { className: 'why s-' + status }, el('b', null, label(status) + ', exit ' + row[col.exitCode] + ': '),
      text(row, 'why') || (status === 'finished' ? 'the device showed \u201cSetup finished.\u201d' : '-')));
    if (!report) {
      parts.push(el('p', null, 'No install ran on this device, so it has no report beyond the reason above.'));
    } else {
      parts.push(section('The device showed', report.boxes.length ? el('div', null, ...report.boxes.map(boxOf))
        : el('p', null, 'no message')));
      parts.push(el('p', null, 'Install_Init answered ' + report.installInit + ', Install_Exit ' +
        (report.installExit === null ? 'was not called' : 'answered ' + report.installExit) + ': ' + report.outcome +
        '. Installation folder ', el('code', null, report.installDir || ''), ', code page ' + report.codePage + '.'));
      if (report.hostFailure) parts.push(el('p', { className: 'why s-host-failure' }, 'The host failed: ' + report.hostFailure));
      if (report.passes.length) {
        parts.push(section('What happened, pass by pass (the list has ' + plural(report.listLines, 'line') + ')',
          ...report.passes.map(passOf),
          report.repeated ? el('p', null, 'The exit step repeated the pass, as it does once after a path was not found.') : null));
      }
      parts.push(section('Changes on the device', changesOf(report)));
      if (report.step) parts.push(stepOf(report.step));
      const findings = findingsOf(report);
      if (findings) parts.push(findings);
    }
    const command = 'setupsim install --dry-run --device ' + quoted(joinPath(data.devices, text(row, 'folder'))) +
      ' --package ' + quoted(data['package']);
    parts.push(el('p', { className: 'repro' }, 'This device alone: ', el('code', null, command)));
    return parts;
  }

  function openReport(index) {
    const row = rows[index];
    const close = el('button', { type: 'button', className: 'close', title: 'Close' }, '\u00d7');
    close.setAttribute('aria-label', 'Close the report');
    close.addEventListener('click', function () { dialog.close(); });
    const meta = 'folder ' + text(row, 'folder') + ' \u00b7 code page ' + row[col.codePage] + ' \u00b7 processor ' +
      (text(row, 'processor') || 'not given') + ' \u00b7 CE version ' + (text(row, 'osVersion') || 'not given');
    dialog.replaceChildren(
      el('div', { className: 'report-head' }, el('h2', { id: 'report-title' }, text(row, 'name')),
        el('p', { className: 'run' }, meta), close),
      el('div', { className: 'report-body', id: 'report-body' }, ...reportBody(row, index)));
    dialog.dataset.device = String(index);
    if (!dialog.open) dialog.showModal();
    dialog.scrollTop = 0;
  }

  function draw(state) {
    drawTable(state);
    if (state.device >= 0) openReport(state.device);
    else if (dialog.open) dialog.close();
  }

  window.addEventListener('hashchange', function () {
    const state = readState();
    draw(state);
    // A link to a filter shows the table it filters.
    if (state.device < 0 && location.hash.length > 1) table.scrollIntoView({ block: 'start' });
  });
  draw(readState());
  document.body.dataset.ready = 'true';
})();
