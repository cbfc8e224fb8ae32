// The texts the page shows. Figures and facts of the program come from its
// limits and its sources, written beside the released models by the build
// (lumenkite-released-models.js).

export const limits = window.lkLimits || { maxModels: 0, maxModelBytes: 0 };
// Released model name to its SHA-256; null when that file is missing.
export const released = window.lkReleasedModels || null;
// The phases, routes, session, upload, replies, failure classes, candidate
// naming and messages of the program.
export const facts = window.lkFacts ||
  { phases: [], phase: {}, routes: {}, session: {}, upload: { field: '', suffix: '' }, reply: {},
    failures: [], naming: { prefix: '', suffix: '' }, status: {}, last: {}, receipt: {}, stall: { clientSeconds: 0, runnerSeconds: 0 }, messages: {}, reasons: {} };

const MiB = limits.maxModelBytes / 1048576;
const said = (key) => (facts.messages[key] ? facts.messages[key].text : '');

// The figures of the page's own text, by the name its nodes give (data-limit).
export const figures = { maxModels: limits.maxModels, maxModelMiB: MiB };

export const T = {
  // The program's own words for the refusals it shares with the page.
  notOnnx: said('notOnnx'),
  empty: '文件为空。',
  tooBig: '文件超过 ' + MiB + ' MiB。',
  duplicate: said('duplicate'),
  tooMany: '每次最多导入 ' + limits.maxModels + ' 个模型。',
  unreadable: said('unreadable'),
  checking: '正在检查模型…',
  noCheck: '本页的模型检查没有加载，文件将在发送后由导入助手检查。',
  session: '无法读取本次会话，请确认导入助手窗口仍在运行，然后刷新本页。',
  noCatalog: '页面文件不完整（缺少已发布模型列表）。请重新解压发行包后再启动导入助手。',
  released: '已发布模型',
  candidate: '候选模型',
  clash: '（名称属于已发布模型，但内容不同）',
  refused: '不会发送',
  // What to do about the page's own refusals (the refusal itself is the headline).
  fixes: {
    notOnnx: '只选择 .onnx 模型文件；训练检查点（.pt、.pth）要先导出为 ONNX。',
    empty: '重新导出或复制完整的文件后再选择。',
    tooBig: '减小模型，或检查是否把不需要的张量一起导出了。',
    duplicate: '移除这一项：列表中已有内容相同的文件。',
    tooMany: '移除不需要的文件，或分几次导入。',
    unreadable: '移除它，确认文件可以打开后重新选择。'
  },
  checkRefused: '模型没有通过检查',
  serverRefused: '导入助手拒绝了此文件',
  fixLabel: '改法：',
  programSays: '导入助手给出的原因：',
  guideLink: '使用说明中的这一条',
  uploading: '正在上传…',
  transfer: '正在通过 SSH 发送到机器人。如果助手窗口询问主机指纹或密码，请在助手窗口中回答。',
  network: '无法连接导入助手。请确认助手窗口仍然打开。',
  // The cause of a refused import, by the reply's status; the next step follows.
  status: {
    400: '导入助手拒绝了所选的文件',
    403: '本页的会话已失效',
    408: '上传太慢，导入助手停止了接收',
    409: '导入助手正忙',
    413: '上传的内容太大',
    502: '没有发送到机器人'
  },
  next: {
    400: '请按提示更换或移除该文件后重试。',
    403: '本页的会话已失效。请刷新本页后重试；如果导入助手已重新启动，请打开它窗口中显示的新地址。',
    408: '如果文件在网络驱动器或移动硬盘上，请先复制到本机硬盘，然后用相同的选择重试。',
    409: '另一项导入正在进行，请等它结束后再试。',
    413: '上传内容超过上限，请减少文件数量或选择更小的文件。',
    502: '请查看助手窗口中的提示，然后用相同的选择重试；相同的选择对应机器人上的同一个模型集。'
  },
  // After a 502, by where the transfer failed (the status route's "last.failure").
  // The user guide quotes each one; keep both the same.
  failure: {
    login: ['没有登录到机器人', '请检查机器人地址是否正确、机器人是否开机、网线或 USB 网络是否连好，以及用户名和密钥（或密码）是否正确；SSH 的原因在助手窗口中。地址只能在启动时给出：要改地址，请关闭助手窗口，用新地址重新启动导入助手。'],
    link: ['发送途中连接断开了', '请检查网线或 USB 网络连接，然后用相同的选择重试；相同的选择对应机器人上的同一个模型集。'],
    timeout: ['连接长时间没有进展，导入助手结束了这次发送', '连接没有进展，或助手窗口中的提示（主机指纹确认、密码）没有及时回答。请查看助手窗口，回答其中的问题或检查连接，然后用相同的选择重试。'],
    robot: ['机器人上的暂存脚本拒绝了这次导入', '它的原因显示在助手窗口中，以“stage-lumenkite-models.sh:”开头。请按使用说明中该提示的处理办法解决后，用相同的选择重试。'],
    receipt: ['机器人的回执没有通过核对', '模型集是否完整尚未确认。常见原因是机器人用户的登录脚本向标准输出打印了文字。排除原因后用相同的选择重试。'],
    local: ['电脑这一侧出错了', '请按上面的原因处理（例如临时文件夹不可写、磁盘已满，或 OpenSSH 客户端无法启动），然后重试；不必重新启动导入助手。'],
    cancelled: ['导入已取消', '机器人上仍是取消之前的模型集。需要时可以用相同的选择重新导入。']
  },
  checkingUploaded: '导入助手正在核验文件…',
  checkingElsewhere: '导入助手正在接收并核验文件…',
  sendingPhase: '正在发送到机器人',
  verifyingPhase: '正在核对机器人的回执…',
  cancel: '取消导入',
  cancelling: '正在取消…',
  watched: '这项导入在本页打开之前已经开始（例如在刷新本页之前）。它结束之前不能开始新的导入。',
  noTransfer: '导入已经结束，但没有发送到机器人（例如文件没有通过导入助手的核验）。请重新选择文件后导入。',
  leaving: '上传还没有完成。离开本页会中断这次导入。'
};
// The failure classes the status route names (each has its T.failure entry).
export const FAILURES = facts.failures;

// The user guide's place for each refusal of the page's own, by its key.
const OWN_PLACES = { empty: 'page-empty', tooBig: 'page-too-big', tooMany: 'page-too-many' };
// The place of the program's one size message, which the page knows from its check.
export const SIZE_PLACE = 'reply-size';
export function ownPlace(key) {
  return OWN_PLACES[key] || (facts.messages[key] ? facts.messages[key].anchor : 'page-messages');
}

// What the page knows of a message of the program's, by its text: the
// anchor of its place in the user guide, and for some replies what to do.
const byText = Object.create(null);
Object.keys(facts.messages).forEach((key) => { byText[facts.messages[key].text] = facts.messages[key]; });
export function aboutMessage(text) {
  if (text in byText) return { anchor: byText[text].anchor, fix: byText[text].fix || null };
  return Object.prototype.hasOwnProperty.call(facts.reasons, text) ? { anchor: facts.reasons[text], fix: null } : null;
}
