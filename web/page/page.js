// The page of dbms-algebra --serve: an editor for statements, the result of
// the last query a page of rows at a time, its plan drawn as a tree whose
// operators show their own rows when clicked, and the session's tables.
// Everything it shows comes from the program's routes under /api/, each
// asked with the token of the address the program printed.
'use strict';

(() => {
  const token = document.querySelector('meta[name="dbms-token"]').content;
  const tabKey = 'dbms-algebra-tab';
  const pageRows = 100;
  const svgNs = 'http://www.w3.org/2000/svg';
  const $ = (id) => document.getElementById(id);

  const state = {
    tab: sessionStorage.getItem(tabKey),
    language: null,
    steps: null, // the plan of the last query, as the program walks it
    node: 0, // whose rows are shown: 0 is the result
    offset: 0,
    total: 0,
    fault: null, // the offset in the editor of the last error
    running: false,
  };

  // The address carried the token; the program keeps it in a cookie, so
  // that a reload needs no token in the address bar (or in its history).
  if (location.search.includes('token=')) history.replaceState(null, '', '/');

  async function ask(method, route, params = {}, body = '') {
    const query = new URLSearchParams(params).toString();
    const response = await fetch(`/api/${route}${query ? '?' + query : ''}`, {
      method,
      headers: { 'X-Token': token },
      body: method === 'POST' ? body : undefined,
    });
    let data = {};
    try {
      data = await response.json();
    } catch (e) {
      data = { error: `the program answered ${response.status}` };
    }
    return { status: response.status, data };
  }

  async function openTab() {
    const { status, data } = await ask('POST', 'tabs');
    if (status !== 200) throw new Error(data.error);
    state.tab = data.tab;
    sessionStorage.setItem(tabKey, state.tab);
    showTables(data.tables);
  }

  // Asks a route of this tab's session; when the session has ended (\quit,
  // or the program closed it to make room), begins a new one and says so.
  async function askTab(method, route, params = {}, body = '') {
    if (!state.tab) await openTab();
    let answer = await ask(method, route, { ...params, tab: state.tab }, body);
    if (answer.status === 410) {
      await openTab();
      setStatus('the session of this tab had ended; a new one began with the loaded tables');
      answer = await ask(method, route, { ...params, tab: state.tab }, body);
    }
    return answer;
  }

  // ---- the editor and its colours

  const source = $('source');
  const highlight = $('highlight');

  function escapeHtml(text) {
    return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
  }

  // The text cut into tokens: [start, end, class], class '' for plain.
  function tokens(text) {
    const lang = state.language;
    const result = [];
    const isWord = (c) => /[\p{L}\p{N}_]/u.test(c);
    // Where the quoted text that opens at i ends: past its closing quote,
    // each quote inside doubled.
    const quotedEnd = (i) => {
      const quote = text[i];
      let end = i + 1;
      while (end < text.length) {
        if (text[end] === quote) {
          if (text[end + 1] === quote) end += 2;
          else break;
        } else end += 1;
      }
      return Math.min(end + 1, text.length);
    };
    // Inside a relation in braces, as the program reads one: a quote opens
    // a string only at a value's start, and nothing is a comment.
    let relation = false;
    let valueStart = false;
    let i = 0;
    while (i < text.length) {
      const c = text[i];
      const rest = text.slice(i, i + 2);
      let end = i + 1;
      let cls = '';
      if (relation && (c !== "'" && c !== '"' || !valueStart)) {
        if (c === '}') relation = false;
        else if (c === ',' || c === '\n') valueStart = true;
        else if (!/\s/.test(c)) valueStart = false;
      } else if (relation) {
        end = quotedEnd(i);
        cls = 'tok-string';
        valueStart = false;
      } else if (c === '{' && text[i - 1] !== '_') {
        relation = true;
        valueStart = true;
      } else if (rest === '--' || rest === '//') {
        end = text.indexOf('\n', i);
        if (end < 0) end = text.length;
        cls = 'tok-comment';
      } else if (rest === '/*') {
        end = text.indexOf('*/', i + 2);
        end = end < 0 ? text.length : end + 2;
        cls = 'tok-comment';
      } else if (c === "'" || c === '`') {
        end = quotedEnd(i);
        cls = c === "'" ? 'tok-string' : '';
      } else if (c === '\\') {
        const match = /^\\[a-z?]+/.exec(text.slice(i));
        if (match) {
          end = i + match[0].length;
          const word = match[0];
          if (lang && lang.operatorWords.has(word.slice(1))) cls = 'tok-operator';
          else if (lang && lang.commandWords.has(word)) cls = 'tok-command';
        }
      } else if (lang && lang.signs.has(c)) {
        // A Greek letter is a sign unless a name goes on after it.
        const after = text[i + 1] || '';
        if (!isWord(after) || text.slice(i + 1, i + 3) === '_{') cls = 'tok-operator';
        else {
          end = i + 1;
          while (end < text.length && isWord(text[end])) end += 1;
        }
      } else if (/[0-9]/.test(c) && (i === 0 || !isWord(text[i - 1]))) {
        const match = /^[0-9]+(\.[0-9]+)?/.exec(text.slice(i));
        end = i + match[0].length;
        cls = 'tok-number';
      } else if (isWord(c)) {
        while (end < text.length && isWord(text[end])) end += 1;
        if (lang && lang.keywords.has(text.slice(i, end).toLowerCase())) cls = 'tok-keyword';
      }
      result.push([i, end, cls]);
      i = end;
    }
    return result;
  }

  function paint() {
    const text = source.value;
    const at = state.fault;
    let html = '';
    for (const [start, end, cls] of tokens(text)) {
      const pieces = [];
      if (at !== null && at >= start && at < end) {
        pieces.push([start, at, cls], [at, at + 1, `${cls} tok-fault`], [at + 1, end, cls]);
      } else pieces.push([start, end, cls]);
      for (const [a, b, k] of pieces) {
        if (a >= b) continue;
        const piece = escapeHtml(text.slice(a, b));
        html += k.trim() ? `<span class="${k.trim()}">${piece}</span>` : piece;
      }
    }
    if (at !== null && at >= text.length) html += '<span class="tok-fault"> </span>';
    // A last newline takes a line in the textarea, and must in the copy.
    highlight.innerHTML = html + '\n';
    highlight.scrollTop = source.scrollTop;
  }

  source.addEventListener('input', () => {
    state.fault = null;
    paint();
  });
  source.addEventListener('scroll', () => {
    highlight.scrollTop = source.scrollTop;
    highlight.scrollLeft = source.scrollLeft;
  });
  source.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    }
  });

  function insert(text, caretBack = 0) {
    const start = source.selectionStart;
    const end = source.selectionEnd;
    source.setRangeText(text, start, end, 'end');
    const caret = start + text.length - caretBack;
    source.setSelectionRange(caret, caret);
    source.focus();
    state.fault = null;
    paint();
  }

  // ---- the tables and the operators

  function showTables(tables) {
    const list = $('tables');
    list.replaceChildren();
    for (const table of tables) {
      const item = document.createElement('li');
      const name = document.createElement('button');
      name.type = 'button';
      name.textContent = table.name;
      name.title = 'put the name at the cursor';
      name.addEventListener('click', () => insert(table.name));
      const rows = document.createElement('span');
      rows.className = 'hint';
      rows.textContent = ` ${table.rows} ${table.rows === 1 ? 'row' : 'rows'}`;
      const columns = document.createElement('div');
      columns.className = 'columns';
      columns.textContent = table.columns
        .map((c) => `${c.name} ${c.type}${c.key ? ' key' : ''}`)
        .join(', ');
      item.append(name, rows, columns);
      list.append(item);
    }
  }

  function showOperators() {
    const box = $('operators');
    for (const op of state.language.operators) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = op.sign || `\\${op.keyword}`;
      button.title = `${op.usage}\n${op.help.replace(/\n\s+/g, ' ')}`;
      button.setAttribute('aria-label', op.keyword);
      const word = op.sign || `\\${op.keyword}`;
      const braces = op.subscript !== 'none' && op.subscript !== 'optional';
      const text = (op.operands === 2 ? ` ${word} ` : word) + (braces ? '_{}' : '');
      button.addEventListener('click', () => insert(text, braces ? 1 : 0));
      box.append(button);
    }
  }

  // ---- running

  function setStatus(text) {
    $('status').textContent = text;
  }

  function setRunning(running) {
    state.running = running;
    $('run').disabled = running;
    $('cancel').hidden = !running;
    if (running) setStatus('running…');
  }

  async function run() {
    if (state.running) return;
    // The selection alone, when there is one.
    let start = source.selectionStart;
    let end = source.selectionEnd;
    if (start === end) {
      start = 0;
      end = source.value.length;
    }
    const text = source.value.slice(start, end);
    setRunning(true);
    state.fault = null;
    paint();
    let answer;
    try {
      answer = await askTab('POST', 'run', {}, text);
    } catch (e) {
      setRunning(false);
      setStatus(`the program cannot be reached: ${e.message}`);
      return;
    }
    setRunning(false);
    const { status, data } = answer;
    if (status !== 200) {
      showFault(data.error);
      setStatus('');
      return;
    }
    const output = data.output;
    $('output').textContent = output;
    $('output').hidden = output === '';
    if (data.fault) {
      showFault(
        data.fault.file
          ? `${data.fault.file}:${data.fault.line}: ${data.fault.message}`
          : `line ${data.fault.line}: ${data.fault.message}`,
      );
      if (data.fault.at !== null) {
        state.fault = start + data.fault.at;
        source.focus();
        source.setSelectionRange(state.fault, state.fault);
      }
      paint();
    } else {
      showFault(null);
    }
    showTables(data.tables);
    if (data.ended) {
      state.tab = null;
      sessionStorage.removeItem(tabKey);
      setStatus('the session ended; the next run begins a new one');
      return;
    }
    setStatus(data.fault ? 'failed' : `ran in ${data.ms.toFixed(1)} ms`);
    // A run without a query leaves the last query's plan and rows shown.
    if (data.plan) {
      state.steps = data.plan;
      drawPlan();
      showRows(0, data.result);
    }
  }

  function showFault(message) {
    const box = $('fault');
    box.hidden = !message;
    box.textContent = message ? `error: ${message}` : '';
  }

  $('run').addEventListener('click', run);
  // Asked again while the run goes on: a cancel that reaches the program
  // before the run itself has begun is one the run never sees.
  $('cancel').addEventListener('click', () => {
    const again = () => {
      if (!state.running || !state.tab) return;
      ask('POST', 'cancel', { tab: state.tab });
      setTimeout(again, 500);
    };
    again();
  });

  // ---- the plan

  // "\select_{a > 1}" as its sign and subscript; a table's name as itself.
  function parts(label) {
    if (!label.startsWith('\\')) return { sign: label, sub: '', scan: true };
    const brace = label.indexOf('_{');
    const keyword = label.slice(1, brace < 0 ? label.length : brace);
    const sub = brace < 0 ? '' : label.slice(brace + 2, label.endsWith('}') ? -1 : label.length);
    const op = state.language.operators.find((o) => o.keyword === keyword);
    return { sign: op && op.sign ? op.sign : `\\${keyword}`, sub, scan: false };
  }

  function shorten(text, most) {
    return text.length > most ? `${text.slice(0, most - 1)}…` : text;
  }

  function drawPlan() {
    const steps = state.steps;
    const nodes = steps.map((step, index) => ({ ...step, index, children: [] }));
    const open = [];
    for (const node of nodes) {
      while (open.length && open[open.length - 1].depth >= node.depth) open.pop();
      if (open.length) open[open.length - 1].children.push(node);
      open.push(node);
    }
    // Leaves take the next column; an operator stands over the middle of
    // its operands. The walk keeps a stack, so a plan of any depth draws.
    let column = 0;
    const later = [[nodes[0], false]];
    while (later.length) {
      const [node, placedChildren] = later.pop();
      if (node.children.length === 0) node.x = column++;
      else if (placedChildren) {
        node.x = (node.children[0].x + node.children[node.children.length - 1].x) / 2;
      } else {
        later.push([node, true]);
        for (let k = node.children.length - 1; k >= 0; k -= 1) later.push([node.children[k], false]);
      }
    }
    const width = 200;
    const height = 56;
    const across = 216;
    const down = 92;
    const depth = Math.max(...nodes.map((n) => n.depth));
    const svg = document.createElementNS(svgNs, 'svg');
    svg.setAttribute('width', column * across + 16);
    svg.setAttribute('height', (depth + 1) * down + 8);
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', 'the plan of the query');
    const make = (name, attributes, parent) => {
      const element = document.createElementNS(svgNs, name);
      for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
      parent.append(element);
      return element;
    };
    const left = (node) => 8 + node.x * across + (across - width) / 2;
    const top = (node) => 8 + node.depth * down;
    for (const node of nodes) {
      for (const child of node.children) {
        const x1 = left(node) + width / 2;
        const y1 = top(node) + height;
        const x2 = left(child) + width / 2;
        const y2 = top(child);
        const middle = (y1 + y2) / 2;
        make('path', { class: 'edge', d: `M${x1},${y1} C${x1},${middle} ${x2},${middle} ${x2},${y2}` }, svg);
      }
    }
    for (const node of nodes) {
      const { sign, sub, scan } = parts(node.label);
      const group = make('g', {
        class: `node${scan ? ' scan' : ''}${node.index === state.node ? ' chosen' : ''}`,
        transform: `translate(${left(node)},${top(node)})`,
        tabindex: '0',
        role: 'button',
        'data-index': node.index,
        'data-rows': node.rows,
      }, svg);
      make('title', {}, group).textContent = `${node.label}\ncolumns: ${node.columns}`;
      make('rect', { width, height, rx: 6 }, group);
      const label = make('text', { class: 'label', x: width / 2, y: 22, 'text-anchor': 'middle' }, group);
      make('tspan', {}, label).textContent = shorten(sign, 24);
      if (sub) make('tspan', { class: 'sub', dy: 4 }, label).textContent = ` ${shorten(sub, 22)}`;
      const figures = make('text', { class: 'figures', x: width / 2, y: 44, 'text-anchor': 'middle' }, group);
      const rows = node.rows === 1 ? '1 row' : `${node.rows.toLocaleString('en')} rows`;
      figures.textContent = `${rows} · ${node.ms.toFixed(3)} ms`;
      const choose = () => loadRows(node.index, 0);
      group.addEventListener('click', choose);
      group.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          choose();
        }
      });
    }
    $('plan').replaceChildren(svg);
    $('plan-view').hidden = false;
  }

  // ---- rows

  async function loadRows(node, offset) {
    const { status, data } = await askTab('GET', 'rows', { node, offset, limit: pageRows });
    if (status !== 200) {
      showFault(data.error);
      return;
    }
    showRows(node, data);
  }

  function showRows(node, page) {
    state.node = node;
    state.offset = page.offset;
    state.total = page.total;
    for (const group of document.querySelectorAll('#plan .node')) {
      group.classList.toggle('chosen', Number(group.dataset.index) === node);
    }
    const step = state.steps[node];
    const { sign, sub } = parts(step.label);
    $('rows-title').textContent = node === 0 ? 'Result' : `Rows of ${sign}${sub ? `_{${sub}}` : ''}`;
    const table = $('rows');
    const head = document.createElement('thead');
    const names = document.createElement('tr');
    for (const column of page.columns) {
      const cell = document.createElement('th');
      cell.textContent = column.name;
      const type = document.createElement('span');
      type.className = 'type';
      type.textContent = column.type;
      cell.append(type);
      names.append(cell);
    }
    head.append(names);
    const body = document.createElement('tbody');
    for (const row of page.rows) {
      const line = document.createElement('tr');
      row.forEach((value, k) => {
        const cell = document.createElement('td');
        if (value === null) {
          cell.className = 'null';
          cell.textContent = 'null';
        } else {
          if (page.columns[k].numeric) cell.className = 'number';
          cell.textContent = value;
        }
        line.append(cell);
      });
      body.append(line);
    }
    table.replaceChildren(head, body);
    const shown = page.rows.length;
    const count = (n) => n.toLocaleString('en');
    $('range').textContent = page.total === 0
      ? 'no rows'
      : `rows ${count(page.offset + 1)}–${count(page.offset + shown)} of ${count(page.total)}`;
    $('first').disabled = $('previous').disabled = page.offset === 0;
    $('next').disabled = $('last').disabled = page.offset + shown >= page.total;
    $('rows-view').hidden = false;
  }

  $('first').addEventListener('click', () => loadRows(state.node, 0));
  $('previous').addEventListener('click', () => loadRows(state.node, Math.max(0, state.offset - pageRows)));
  $('next').addEventListener('click', () => loadRows(state.node, state.offset + pageRows));
  $('last').addEventListener('click', () =>
    loadRows(state.node, Math.max(0, Math.floor((state.total - 1) / pageRows) * pageRows)));

  // ---- the start

  async function start() {
    const { status, data } = await ask('GET', 'language');
    if (status !== 200) {
      setStatus(data.error);
      return;
    }
    state.language = {
      ...data,
      operatorWords: new Set(data.operators.map((o) => o.keyword)),
      commandWords: new Set([...data.commands.map((c) => c.keyword), ...data.meta.flatMap((m) => m.names)]),
      // The signs that are no ASCII: "-" is arithmetic too.
      signs: new Set(data.operators.flatMap((o) => [o.sign, o.otherSign])
        .filter((s) => s && s.charCodeAt(0) > 127)),
      keywords: new Set(data.keywords),
    };
    showOperators();
    if (state.tab) {
      const answer = await ask('GET', 'tables', { tab: state.tab });
      if (answer.status === 200) showTables(answer.data.tables);
      else await openTab();
    } else {
      await openTab();
    }
    paint();
    source.focus();
    setStatus('ready');
  }

  start().catch((e) => setStatus(`the page could not start: ${e.message}`));
})();
